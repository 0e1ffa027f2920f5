/*
 * Checks the peer link's byte layouts by building data, ICanDo and acknowledgement packets and
 * comparing them with hand-written little-endian golden bytes, then parsing them back. The refusal
 * tests start from a good packet and overwrite single fields with Put16 and Put32 at fixed
 * offsets. They then check which result code the parser returns, so every case depends on the
 * offsets shown in the golden tests. The last tests check the error texts, the mapping from errno
 * to socket codes, and that the code predicates split results into disjoint sets.
 */
#include "peerlink/wire_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/settings.h"
#include <functional>
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

// Any non-hex character, such as the spaces used here, is dropped, and the remaining digits are
// read in pairs: "4809 1609" gives 0x48, 0x09, 0x16, 0x09. An odd final digit is ignored.
std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Multi-byte values go on the wire least significant byte first: 0x01020304 is 04 03 02 01, -2 is
// fe ff ff ff, and the 16-bit values 2376 (0x0948) and 2326 (0x0916) are 48 09 and 16 09, which
// makes sixteen bytes in all.
const NetID kFrom{0x01020304, -2, 7, 2376, 2326};
const std::string kFromHex = "04030201 feffffff 07000000 4809 1609";
// Runs of spaces (0x20) that pad the end of the outer header and of each fixed part.
const std::string kBlanks8 = "2020202020202020";
const std::string kBlanks12 = "202020202020202020202020";

// Four strings plus three payload bytes give a 134-byte wire packet; in the golden bytes
// from_thread lands at offset 64 and set_number at offset 72.
NetPacketType SamplePacket() {
  NetPacketType p;
  ClearPacket(p);
  p.command = 10;
  PutField(p.to_net_name, "KIOSK");
  PutField(p.service_name, "GetIPService");
  PutField(p.from_net_name, "SERVER");
  std::memcpy(p.bin_data, "abc", 3);
  p.bin_data_len = 3;
  p.from_thread = 3;
  p.set_number = 5;
  return p;
}

// The builder takes these values from outside the packet: 42 appears as 2a000000 at offset 76,
// date 81000 as 683c0100, time 123456 as 40e20100, and lowest_unack -1 as ffffffff at offset 92.
DataPacketContext SampleContext() {
  DataPacketContext ctx;
  ctx.from = kFrom;
  ctx.own_net_name = "OWN";
  ctx.packet_id = 42;
  ctx.lowest_unack = -1;
  ctx.sent_date = 81000;
  ctx.sent_time = 123456;
  return ctx;
}

TEST(WireFormat, DataPacketGolden) {
  std::vector<std::uint8_t> raw;
  ASSERT_EQ(MakeRawDataPacket(SamplePacket(), SampleContext(), &raw), kOk);
  // Positions are 1-based, inclusive and counted over the whole packet. The fixed part is 108
  // bytes, so "KIOSK" sits at 109..113 and each following string starts one past the previous end,
  // until SERVER ends at 134, the length held in the outer header's third LONG.
  const auto expected = Cat({
      Hex("0c000000 0a000000 86000000 00000000" + kBlanks8),  // outer header, 134 bytes
      Hex(kFromHex),
      Hex("6d00 7100"),  // receiver's name at 109..113
      Hex("7200 7d00"),  // service at 114..125
      Hex("7e00 8000"),  // payload at 126..128
      Hex("0a000000"),   // command
      Hex("8100 8600"),  // sender's name at 129..134
      Hex("00000000 03000000 00000000 05000000"),  // threads, packet and set number
      Hex("2a000000 683c0100 40e20100 00000000 ffffffff"),  // id, date, time, options, lowest
      Hex(kBlanks12),
      Bytes("KIOSK"), Bytes("GetIPService"), Bytes("abc"), Bytes("SERVER"),
  });
  EXPECT_EQ(raw, expected);

  DataPacket parsed;
  ASSERT_EQ(ParseDataPacket(raw, &parsed), kOk);
  EXPECT_EQ(parsed.from, kFrom);
  EXPECT_EQ(parsed.to_net_name, "KIOSK");
  EXPECT_EQ(parsed.service_name, "GetIPService");
  EXPECT_EQ(parsed.from_net_name, "SERVER");
  EXPECT_EQ(parsed.payload, "abc");
  EXPECT_EQ(parsed.packet_id, 42);
  EXPECT_EQ(parsed.set_number, 5);
  EXPECT_EQ(parsed.lowest_unack, -1);
}

TEST(WireFormat, DataPacketBuilderRules) {
  // BINDATALEN -1 takes the payload without trailing blanks; a blank sender
  // name takes the own net name; Net:Response never reaches the wire.
  NetPacketType p = SamplePacket();
  p.bin_data_len = -1;
  PutField(p.from_net_name, "");
  p.options = kNetResponse | kSetMember;
  std::vector<std::uint8_t> raw;
  ASSERT_EQ(MakeRawDataPacket(p, SampleContext(), &raw), kOk);
  DataPacket parsed;
  ASSERT_EQ(ParseDataPacket(raw, &parsed), kOk);
  EXPECT_EQ(parsed.payload, "abc");
  EXPECT_EQ(parsed.from_net_name, "OWN");
  EXPECT_EQ(parsed.options, kSetMember);

  // An empty payload has positions 0 and 0 and is accepted.
  p.bin_data_len = 0;
  ASSERT_EQ(MakeRawDataPacket(p, SampleContext(), &raw), kOk);
  // Only the low bytes of the payload's start and end pairs, at offsets 48 and 50, are checked.
  EXPECT_EQ(raw[48], 0);
  EXPECT_EQ(raw[50], 0);
  ASSERT_EQ(ParseDataPacket(raw, &parsed), kOk);
  EXPECT_EQ(parsed.payload, "");

  // A payload count beyond the record is refused before anything is read.
  p.bin_data_len = 16385;
  EXPECT_EQ(MakeRawDataPacket(p, SampleContext(), &raw), kInvalidStructureSize);

  // A blank receiver name is built with 0, 0 and refused by every receiver.
  p = SamplePacket();
  PutField(p.to_net_name, "");
  ASSERT_EQ(MakeRawDataPacket(p, SampleContext(), &raw), kOk);
  EXPECT_EQ(ParseDataPacket(raw, &parsed), kCorruptPacket);
}

TEST(WireFormat, ICanDoGolden) {
  const std::vector<std::string> services = {"GetIPService", "ShutdownService"};
  const auto raw = MakeRawICanDoPacket(kICanDo, kFrom, services, "PC", "Desk");
  // An ICanDo's fixed part is 68 bytes: a 24-byte header, 16 sender bytes, position pairs at
  // offsets 40, 44 and 48, four zero bytes and 12 blanks. The service list is laid out first
  // (69..97, 29 bytes with a comma after each name) even though the net name's pair comes first.
  const auto expected = Cat({
      Hex("0c000000 01000000 67000000 00000000" + kBlanks8),
      Hex(kFromHex),
      Hex("6200 6300"),  // net name at 98..99
      Hex("4500 6100"),  // service list at 69..97
      Hex("6400 6700"),  // description at 100..103
      Hex("00000000" + kBlanks12),
      Bytes("GetIPService,ShutdownService,"), Bytes("PC"), Bytes("Desk"),
  });
  EXPECT_EQ(raw, expected);

  ICanDoPacket parsed;
  ASSERT_EQ(ParseICanDoPacket(raw, &parsed), kOk);
  EXPECT_EQ(parsed.service_list, "GetIPService,ShutdownService,");
  EXPECT_EQ(parsed.net_name, "PC");
  EXPECT_EQ(parsed.description, "Desk");

  // Without public services the list is absent.
  const auto empty = MakeRawICanDoPacket(kICanDoBack, kFrom, {}, "PC", "Desk");
  // With no services the 74 bytes are the 68 fixed bytes plus "PC" and "Desk", and the list's pair
  // at offsets 44 and 46 is 0, 0.
  EXPECT_EQ(empty.size(), 68u + 2 + 4);
  EXPECT_EQ(empty[44], 0);
  EXPECT_EQ(empty[46], 0);
}

TEST(WireFormat, ICanDoServiceListStopsAt1024Bytes) {
  // Sixteen entries take 976 bytes, and a seventeenth would reach 1037, past 1024, so the list
  // keeps 16 entries and the builder sets cut.
  std::vector<std::string> services(20, std::string(60, 'S'));  // 61 bytes each
  bool cut = false;
  const auto raw = MakeRawICanDoPacket(kICanDo, kFrom, services, "PC", "", &cut);
  EXPECT_TRUE(cut);
  ICanDoPacket parsed;
  ASSERT_EQ(ParseICanDoPacket(raw, &parsed), kOk);
  EXPECT_EQ(parsed.service_list.size(), 16u * 61);
  EXPECT_LE(raw.size(), kMaxICanDoPacket);
}

TEST(WireFormat, AckGolden) {
  const std::vector<AckItem> items = {{kReceivedRange, 1, 7}, {kReceivedRange, 9, 9}};
  const auto raw = MakeAckPacket(kFrom, 5, items);
  // The ack's fixed part is 60 bytes, with lowest_unack 5 at offset 44. Each item is 9 bytes, a
  // kind byte (02 here) and two LONGs, so two items fill 61..78 (0x3d..0x4e) and the packet is 78
  // bytes long.
  const auto expected = Cat({
      Hex("0c000000 14000000 4e000000 00000000" + kBlanks8),
      Hex(kFromHex),
      Hex("3d00 4e00 05000000" + kBlanks12),
      Hex("02 01000000 07000000 02 09000000 09000000"),
  });
  EXPECT_EQ(raw, expected);
  AckPacket parsed;
  ASSERT_EQ(ParseAckPacket(raw, &parsed), kOk);
  EXPECT_EQ(parsed.items, items);
  EXPECT_EQ(parsed.lowest_unack, 5);
}

TEST(WireFormat, RecoverySettingsRoundTrip) {
  RecoverySettings s;
  s.general_timer = 7;
  s.resend_only_send_if_host_active = 0;
  std::uint8_t bytes[60];
  s.Encode(bytes);
  // The 60 bytes hold fifteen 4-byte LONGs; the seventh starts at 6 × 4 = 24, and 7 fits in its
  // low byte.
  EXPECT_EQ(bytes[24], 7);  // GENERALTIMER is the seventh LONG
  const RecoverySettings back = RecoverySettings::Decode(bytes);
  EXPECT_EQ(back.general_timer, 7);
  EXPECT_EQ(back.resend_only_send_if_host_active, 0);
  // A field left unset before Encode keeps its default of 120000 through the round trip.
  EXPECT_EQ(back.long_timer_interval, 120000);
}

// Writes a little-endian value into a packet.
void Put16(std::vector<std::uint8_t>& b, std::size_t off, int v) {
  // A negative value is written as its low 16 bits in two's complement, so -5 becomes fb ff and
  // the parser reads it back as negative.
  b[off] = static_cast<std::uint8_t>(v & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t off, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::vector<std::uint8_t> GoodData() {
  std::vector<std::uint8_t> raw;
  MakeRawDataPacket(SamplePacket(), SampleContext(), &raw);
  return raw;
}

TEST(WireFormat, DataPacketRefusals) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int code;
  };
  // Offsets follow the golden layout: 8 is the length LONG, 12 holds the payload flag, and 40, 44,
  // 48 and 56 start the receiver, service, payload and sender pairs, each with its end two bytes
  // later. 60 and 64 are the receiver and sender threads.
  const std::vector<Case> cases = {
      {"exactly 108 bytes", [](auto& b) { b.resize(108); Put32(b, 8, 108); }, kDataTooShort},
      {"length field differs", [](auto& b) { Put32(b, 8, 135); }, kNotAllDataReceived},
      {"receiver name past the end", [](auto& b) { Put16(b, 42, 200); }, kCorruptPacket},
      {"receiver name absent", [](auto& b) { Put16(b, 40, 0); Put16(b, 42, 0); }, kCorruptPacket},
      {"service name reversed", [](auto& b) { Put16(b, 44, 125); Put16(b, 46, 114); }, kCorruptPacket},
      {"sender name negative", [](auto& b) { Put16(b, 56, -5); }, kCorruptPacket},
      {"payload past the end", [](auto& b) { Put16(b, 50, 135); }, kCorruptPacket},
      {"receiver thread 65", [](auto& b) { Put32(b, 60, 65); }, kCorruptPacket},
      {"sender thread 65", [](auto& b) { Put32(b, 64, 65); }, kCorruptPacket},
      {"name over 80", [](auto& b) {
         // The receiver spans 109..189, 81 bytes, one more than the 80-byte name limit. The other
         // names are one or two bytes long and the payload is absent, so only the receiver's
         // length can cause the refusal.
         b.resize(108 + 81);
         std::fill(b.begin() + 108, b.end(), 'N');
         Put32(b, 8, 108 + 81);
         Put16(b, 40, 109); Put16(b, 42, 189);
         Put16(b, 44, 109); Put16(b, 46, 110);
         Put16(b, 56, 109); Put16(b, 58, 110);
         Put16(b, 48, 0); Put16(b, 50, 0);
       }, kCorruptPacket},
      {"payload over 16384", [](auto& b) {
         // The payload pair 110..16494 spans 16385 bytes inside a 16494-byte packet, so every
         // position is in range and only the payload size is over 16384.
         b.resize(108 + 16385 + 1);
         Put32(b, 8, static_cast<std::int32_t>(b.size()));
         Put16(b, 40, 109); Put16(b, 42, 109);
         Put16(b, 44, 109); Put16(b, 46, 109);
         Put16(b, 56, 109); Put16(b, 58, 109);
         Put16(b, 48, 110); Put16(b, 50, 110 + 16384);
       }, kCorruptPacket},
      {"enciphered payload", [](auto& b) {
         // eight payload bytes flagged as enciphered: nothing here can read them
         b.insert(b.begin() + 128, 5, 'x');
         // Five bytes inserted right after "abc" make the payload 126..133, eight bytes, and push
         // the sender to 134..139. The packet is then consistent apart from the flag at offset 12.
         Put32(b, 8, static_cast<std::int32_t>(b.size()));
         Put16(b, 50, 133); Put16(b, 56, 134); Put16(b, 58, 139);
         Put32(b, 12, kPayloadEnciphered);
       }, kCorruptPacket},
  };
  for (const Case& c : cases) {
    // A fresh packet for each case, so one case's damage never carries into the next.
    auto raw = GoodData();
    c.damage(raw);
    DataPacket parsed;
    EXPECT_EQ(ParseDataPacket(raw, &parsed), c.code) << c.what;
  }
  // Threads of 64 pass.
  auto raw = GoodData();
  // 64 is accepted in both thread slots, while 65 in either slot is refused above.
  Put32(raw, 60, 64);
  Put32(raw, 64, 64);
  DataPacket parsed;
  EXPECT_EQ(ParseDataPacket(raw, &parsed), kOk);
}

TEST(WireFormat, AckRefusals) {
  const std::vector<AckItem> items = {{kReceivedRange, 1, 7}, {kReceivedRange, 9, 9}};
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int code;
  };
  // A packet must be longer than its 60-byte fixed part. In "not whole items" the extra byte
  // leaves 19 item bytes, not a multiple of 9, and this is reported as incomplete data rather than
  // as corruption.
  const std::vector<Case> cases = {
      {"exactly 60 bytes", [](auto& b) { b.resize(60); Put32(b, 8, 60); }, kDataTooShort},
      {"length field differs", [](auto& b) { Put32(b, 8, 79); }, kNotAllDataReceived},
      {"positions reversed", [](auto& b) { Put16(b, 40, 70); Put16(b, 42, 61); }, kCorruptPacket},
      {"position zero", [](auto& b) { Put16(b, 40, 0); }, kCorruptPacket},
      {"not whole items", [](auto& b) { b.push_back(0); Put32(b, 8, 79); Put16(b, 42, 79); },
       kNotAllDataReceived},
      // Items are read by count from BINDATA1: starting at 70, the second
      // item would run past the packet's end.
      {"items past the end", [](auto& b) { Put16(b, 40, 70); Put16(b, 42, 78); }, kCorruptPacket},
  };
  for (const Case& c : cases) {
    auto raw = MakeAckPacket(kFrom, 5, items);
    c.damage(raw);
    AckPacket parsed;
    EXPECT_EQ(ParseAckPacket(raw, &parsed), c.code) << c.what;
  }
  // 1001 items are more than any peer sends.
  std::vector<AckItem> many(1001, AckItem{kReceivedRange, 1, 1});
  AckPacket parsed;
  EXPECT_EQ(ParseAckPacket(MakeAckPacket(kFrom, 5, many), &parsed), kCorruptPacket);
  // Items are taken by count whatever BINDATA2 says.
  auto raw = MakeAckPacket(kFrom, 5, items);
  // BINDATA2 now ends before the second item does, yet both items are still read.
  Put16(raw, 42, 70);
  ASSERT_EQ(ParseAckPacket(raw, &parsed), kOk);
  EXPECT_EQ(parsed.items.size(), 2u);
}

TEST(WireFormat, ICanDoAndHeaderRefusals) {
  const std::vector<std::string> services = {"A"};
  PacketInfo info;
  std::vector<std::uint8_t> small(24, 0);
  // Twenty-four zero bytes, no more than the outer header, give the too-short result.
  EXPECT_EQ(CheckPacketInfo(small, &info), kDataTooShort);
  auto raw = MakeRawICanDoPacket(kICanDo, kFrom, services, "PC", "Desk");
  EXPECT_EQ(CheckPacketInfo(raw, &info), kOk);
  // The LONG at offset 0 must be 12; 11 is refused as an incompatible version.
  raw[0] = 11;
  EXPECT_EQ(CheckPacketInfo(raw, &info), kIncompatibleVersion);

  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int code;
  };
  // Offsets follow the ICanDo layout: 40, 44 and 48 start the name, service list and description
  // pairs.
  const std::vector<Case> cases = {
      // A short datagram with a valid outer header must not be read past its end.
      {"shorter than the fixed part", [](auto& b) { b.resize(40); Put32(b, 8, 40); }, kDataTooShort},
      {"length field differs", [](auto& b) { Put32(b, 8, 500); }, kNotAllDataReceived},
      {"name past the end", [](auto& b) { Put16(b, 42, 400); }, kCorruptPacket},
      {"negative first position", [](auto& b) { Put16(b, 48, -1); }, kCorruptPacket},
      {"description over 80", [](auto& b) {
         // The description spans 69..158, 90 bytes, over the 80-byte limit. The name and list
         // pairs are 0, 0, so those parts are absent and only the description's length is at
         // fault.
         b.resize(68 + 90, 'D');
         Put32(b, 8, 68 + 90);
         Put16(b, 40, 0); Put16(b, 42, 0); Put16(b, 44, 0); Put16(b, 46, 0);
         Put16(b, 48, 69); Put16(b, 50, 158);
       }, kCorruptPacket},
  };
  for (const Case& c : cases) {
    auto b = MakeRawICanDoPacket(kICanDo, kFrom, services, "PC", "Desk");
    c.damage(b);
    ICanDoPacket parsed;
    EXPECT_EQ(ParseICanDoPacket(b, &parsed), c.code) << c.what;
  }
  // A reversed pair is an absent part, not an error.
  auto b = MakeRawICanDoPacket(kICanDo, kFrom, services, "PC", "Desk");
  // The description pair becomes 75, 72. A reversed service pair is corrupt in a data packet, but
  // here the ICanDo parser reads the reversed pair as an absent part.
  Put16(b, 48, 75);
  Put16(b, 50, 72);
  ICanDoPacket parsed;
  ASSERT_EQ(ParseICanDoPacket(b, &parsed), kOk);
  EXPECT_FALSE(parsed.has_description);
}

TEST(Codes, TextsAndSocketErrors) {
  EXPECT_EQ(ErrorText(kCorruptPacket), "Received a corrupt packet");
  EXPECT_EQ(ErrorText(kMainStartFailed), "Main start sequence faile");
  // errno values map to the WinSock numbers, and EPIPE shares 10054 with a connection reset.
  EXPECT_EQ(WinSockFromErrno(EADDRINUSE), 10048);
  EXPECT_EQ(WinSockFromErrno(EINVAL), 10022);
  EXPECT_EQ(WinSockFromErrno(EAGAIN), 10035);
  EXPECT_EQ(WinSockFromErrno(EPIPE), 10054);
  // Socket codes have texts as well as the link's own codes.
  EXPECT_FALSE(ErrorText(10048).empty());
}

// The link's results are one closed set, each code known by its predicate:
// a number outside it (an old internal mark, a made-up socket number) is
// neither, and the numbers that callers and peers know keep their values.
TEST(Codes, EachCodeIsKnownByItsPredicate) {
  struct Case {
    const char* what;
    int code;
    bool link, socket;
  } cases[] = {
      {"success", kOk, false, false},
      {"corrupt packet", kCorruptPacket, true, false},
      {"setting not stored", kRegistryWriteFailed, true, false},
      {"refused", kWsaConnectionRefused, false, true},
      {"host not found", kWsaHostNotFound, false, true},
      {"system call failure", kWsaSystemCallFailure, false, true},
      {"a negative number without a code", -8, false, false},
      {"the receiving side's old duplicate mark", 900, false, false},
      {"a socket number without a code", 10061 + 1, false, false},
  };
  // IsLinkResult holds exactly for kOk and the two error sets, and a code has a text exactly when
  // it is in one of those sets. So -8, 900 and 10062 fall outside everything even though 10062
  // lies among the socket numbers.
  for (const Case& c : cases) {
    EXPECT_EQ(IsLinkError(c.code), c.link) << c.what;
    EXPECT_EQ(IsSocketError(c.code), c.socket) << c.what;
    EXPECT_EQ(IsLinkResult(c.code), c.code == kOk || c.link || c.socket) << c.what;
    EXPECT_EQ(ErrorText(c.code).empty(), !c.link && !c.socket) << c.what;
  }
  EXPECT_EQ(kWsaHostNotFound, 11001);
  EXPECT_EQ(kWsaConnectionRefused, 10061);
}

// Every errno value turns into a socket error of the set, and only the
// errno values that mean it turn into one that the link's rules act on:
// errno 61 (no data) once read as 10061, "refused", which ends a reply set.
TEST(Codes, AnErrnoWithoutANumberNeverReadsAsAnother) {
  // Scans errno 0..4095: every value maps into the socket set, and refused, reset and address in
  // use can each come only from the errno values named for them.
  for (int err = 0; err < 4096; ++err) {
    const int code = WinSockFromErrno(err);
    EXPECT_TRUE(IsSocketError(code)) << err;
    if (code == kWsaConnectionRefused) {
      EXPECT_EQ(err, ECONNREFUSED);
    } else if (code == kWsaConnectionReset) {
      EXPECT_TRUE(err == ECONNRESET || err == EPIPE) << err;
    } else if (code == kWsaAddressInUse) {
      EXPECT_EQ(err, EADDRINUSE);
    }
  }
  EXPECT_EQ(WinSockFromErrno(ENODATA), kWsaSystemCallFailure);
  EXPECT_EQ(WinSockFromErrno(0), kWsaSystemCallFailure);  // a failure stays a failure
}

}  // namespace
}  // namespace quillmar::peerlink
