/*
 * Builds and parses the link's three little-endian packet formats: data, ICanDo and
 * acknowledgement. Every packet starts with an info block (version, type, length, options) and the
 * sender's NetID at offset 24. Variable parts such as names, the service list and the payload
 * follow the fixed header and are located by pairs of 16-bit 1-based inclusive positions. Builders
 * blank the header with spaces, append parts through AppendPart and write the total length last.
 * Parsers compare that length with the buffer and check every pair against the size before
 * reading. ParseDataPacketView returns views into the caller's buffer, while ParseDataPacket
 * copies them out.
 */
#include "peerlink/wire_format.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstring>

#include "peerlink/codes.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

using boost::endian::load_little_s16;
using boost::endian::load_little_s32;
using boost::endian::load_little_u16;
using boost::endian::store_little_s16;
using boost::endian::store_little_s32;
using boost::endian::store_little_u16;

// Offsets shared by every packet.
constexpr std::size_t kOffVersion = 0;
constexpr std::size_t kOffType = 4;
constexpr std::size_t kOffLength = 8;
constexpr std::size_t kOffOptions = 12;
// The NetID fills bytes 24 to 39 (16 bytes, see EncodeNetID), so each header's own fields start at
// 40.
constexpr std::size_t kOffFromNetID = 24;

// NETDATAHEADER.
constexpr std::size_t kOffDataToName = 40;
// Each of these part offsets holds a first/last pair of int16 values, hence the steps of 4.
constexpr std::size_t kOffDataService = 44;
constexpr std::size_t kOffDataBin = 48;
constexpr std::size_t kOffDataCommand = 52;
constexpr std::size_t kOffDataFromName = 56;
constexpr std::size_t kOffDataToThread = 60;
constexpr std::size_t kOffDataFromThread = 64;
constexpr std::size_t kOffDataPacketNumber = 68;
constexpr std::size_t kOffDataSetNumber = 72;
constexpr std::size_t kOffDataPacketId = 76;
constexpr std::size_t kOffDataSentDate = 80;
constexpr std::size_t kOffDataSentTime = 84;
constexpr std::size_t kOffDataOptions = 88;
constexpr std::size_t kOffDataLowestUnack = 92;

// NETICANDOHEADER.
constexpr std::size_t kOffICanDoFromName = 40;
constexpr std::size_t kOffICanDoServices = 44;
constexpr std::size_t kOffICanDoDescription = 48;
constexpr std::size_t kOffICanDoLowestUnack = 52;

// ACKHEADER.
constexpr std::size_t kOffAckBin = 40;
constexpr std::size_t kOffAckLowestUnack = 44;

// These readers and writers do no bounds checks; every caller checks the buffer size first.
std::int32_t S32(std::span<const std::uint8_t> b, std::size_t off) {
  return load_little_s32(b.data() + off);
}
std::int16_t S16(std::span<const std::uint8_t> b, std::size_t off) {
  return load_little_s16(b.data() + off);
}

void PutS32(std::vector<std::uint8_t>& b, std::size_t off, std::int32_t v) {
  store_little_s32(b.data() + off, v);
}
void PutS16(std::vector<std::uint8_t>& b, std::size_t off, std::int16_t v) {
  store_little_s16(b.data() + off, v);
}

// Appends a variable part and writes its position pair; empty parts get 0, 0.
void AppendPart(std::vector<std::uint8_t>& b, std::size_t pair_off, std::string_view part) {
  if (part.empty()) {
    PutS16(b, pair_off, 0);
    PutS16(b, pair_off + 2, 0);
    return;
  }
  // Positions are 1-based and inclusive. If b has 100 bytes and part has 5, the pair becomes 101,
  // 105.
  const std::size_t first = b.size() + 1;
  // Inserted as bytes, so the copy is one memmove; growing the vector
  // first and copying after would also zero-fill the part (a whole 16 KB
  // payload) for nothing.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.data());
  b.insert(b.end(), bytes, bytes + part.size());
  PutS16(b, pair_off, static_cast<std::int16_t>(first));
  PutS16(b, pair_off + 2, static_cast<std::int16_t>(b.size()));
}

// Makes `b` a blank header of `size` bytes for a packet of `type`, keeping
// the capacity it has.
void PutBlankHeader(std::vector<std::uint8_t>& b, std::size_t size, std::int32_t type) {
  // assign refills with spaces without releasing capacity; header bytes not written later stay
  // spaces.
  b.assign(size, ' ');
  PutS32(b, kOffVersion, kCompatibleVersion);
  PutS32(b, kOffType, type);
  PutS32(b, kOffLength, 0);
  PutS32(b, kOffOptions, 0);
}

std::vector<std::uint8_t> BlankHeader(std::size_t size, std::int32_t type) {
  std::vector<std::uint8_t> b;
  PutBlankHeader(b, size, type);
  return b;
}

std::string_view Field(const char* field, std::size_t width) {
  return Clip(std::string_view(field, width));
}

// The bytes of positions first..last (1-based, inclusive), already checked.
std::string_view PartView(std::span<const std::uint8_t> b, std::int32_t first,
                          std::int32_t last) {
  // The -1 turns the 1-based first into an offset; a pair of 41, 50 gives a 10-byte view from
  // offset 40.
  return std::string_view(reinterpret_cast<const char*>(b.data()) + first - 1,
                          static_cast<std::size_t>(last - first + 1));
}
std::string Part(std::span<const std::uint8_t> b, std::int32_t first, std::int32_t last) {
  return std::string(PartView(b, first, last));
}

// A name pair of a data packet must be present and inside the packet.
bool NamePairValid(std::int32_t first, std::int32_t last, std::int32_t size) {
  // A 0, 0 pair fails here, so every data packet must carry all three names. For example, 41, 50
  // in a 100-byte packet passes when kNameWidth is at least 10.
  return first > 0 && last >= first && first <= size && last <= size &&
         static_cast<std::size_t>(last - first + 1) <= kNameWidth;
}

}  // namespace

void EncodeNetID(const NetID& id, std::uint8_t* out) {
  // Three int32 values and two uint16 values give the 16 bytes a NetID takes on the wire.
  store_little_s32(out + 0, id.guid1);
  store_little_s32(out + 4, id.guid2);
  store_little_s32(out + 8, id.runid);
  store_little_u16(out + 12, id.sport);
  store_little_u16(out + 14, id.dgport);
}

NetID DecodeNetID(const std::uint8_t* in) {
  NetID id;
  id.guid1 = load_little_s32(in + 0);
  id.guid2 = load_little_s32(in + 4);
  id.runid = load_little_s32(in + 8);
  id.sport = load_little_u16(in + 12);
  id.dgport = load_little_u16(in + 14);
  return id;
}

std::string_view ListText(const char (&field)[kNameWidth]) {
  // strnlen stops at the first NUL, or at kNameWidth when the field has none.
  return std::string_view(field, ::strnlen(field, kNameWidth));
}

void ClearPacket(NetPacketType& p) {
  ClearPacketExceptData(p);
  // The payload is blanked last, after every other field.
  std::memset(p.bin_data, ' ', sizeof p.bin_data);
}

void ClearPacketExceptData(NetPacketType& p) {
  // Field by field around the data field, which is left as it is.
  p.command = 0;
  p.bin_data_len = 0;
  p.packet_number = p.set_number = p.options = 0;
  p.sent_date = p.sent_time = p.to_thread = p.from_thread = 0;
  p.direct_response = NetID{};
  p.compress = p.encrypt = 0;
  std::memset(p.to_net_name, ' ', kNameWidth);
  std::memset(p.from_net_name, ' ', kNameWidth);
  std::memset(p.service_name, ' ', kNameWidth);
  std::memset(p.from_ip, ' ', sizeof p.from_ip);
  std::memset(p.spacer1, ' ', sizeof p.spacer1);
  std::memset(p.reserved, ' ', sizeof p.reserved);
}

PacketInfo ReadPacketInfo(std::span<const std::uint8_t> b) {
  PacketInfo info;
  info.compatible_version = S32(b, kOffVersion);
  info.packet_type = S32(b, kOffType);
  info.packet_length = S32(b, kOffLength);
  info.packet_options = S32(b, kOffOptions);
  return info;
}

int MakeRawDataPacket(const NetPacketType& packet, const DataPacketContext& ctx,
                      std::vector<std::uint8_t>* out) {
  std::int32_t bin_len = packet.bin_data_len;
  // A length of -1 means the length is taken from the payload field itself, after Field trims it.
  if (bin_len == -1) {
    bin_len = static_cast<std::int32_t>(Field(packet.bin_data, kMaxBinData).size());
  }
  // The record holds no more than 16384 payload bytes; a larger count would
  // read past it.
  if (bin_len > static_cast<std::int32_t>(kMaxBinData)) return kInvalidStructureSize;

  const std::string_view to_name = Field(packet.to_net_name, kNameWidth);
  const std::string_view service = Field(packet.service_name, kNameWidth);
  const std::string_view payload =
      bin_len > 0 ? std::string_view(packet.bin_data, static_cast<std::size_t>(bin_len))
                  : std::string_view();
  std::string_view from_name = Field(packet.from_net_name, kNameWidth);
  // The from name falls back to the own net name cut to kNameWidth, and then to "Unknown" when
  // that is empty too.
  if (from_name.empty()) from_name = Clip(ctx.own_net_name.substr(0, kNameWidth));
  if (from_name.empty()) from_name = "Unknown";

  // Sized to the packet: a queued packet holds what it carries, no more.
  std::vector<std::uint8_t>& b = *out;
  b.clear();
  // Reserving the exact total means the four appends below never reallocate.
  b.reserve(kDataHeaderSize + to_name.size() + service.size() + payload.size() +
            from_name.size());
  PutBlankHeader(b, kDataHeaderSize, kDataPacket);
  EncodeNetID(ctx.from, b.data() + kOffFromNetID);
  PutS32(b, kOffDataSentDate, ctx.sent_date);
  PutS32(b, kOffDataSentTime, ctx.sent_time);

  // The append order fixes the byte layout: to name, service, payload, from name, each directly
  // after the last.
  AppendPart(b, kOffDataToName, to_name);
  AppendPart(b, kOffDataService, service);
  AppendPart(b, kOffDataBin, payload);
  AppendPart(b, kOffDataFromName, from_name);

  PutS32(b, kOffDataCommand, packet.command);
  PutS32(b, kOffDataToThread, packet.to_thread);
  PutS32(b, kOffDataFromThread, packet.from_thread);
  PutS32(b, kOffDataPacketNumber, packet.packet_number);
  PutS32(b, kOffDataSetNumber, packet.set_number);
  // Net:Response is an instruction to the sender only.
  PutS32(b, kOffDataOptions, packet.options & ~kNetResponse);
  PutS32(b, kOffDataPacketId, ctx.packet_id);
  PutS32(b, kOffDataLowestUnack, ctx.lowest_unack);
  // The length is written last because it is known only after every part is appended.
  PutS32(b, kOffLength, static_cast<std::int32_t>(b.size()));
  return kOk;
}

void StampDataPacket(std::vector<std::uint8_t>& raw, std::int32_t packet_id,
                     std::int32_t lowest_unack) {
  // This rewrites just the id and lowest-unacknowledged fields of a packet built by
  // MakeRawDataPacket, without rebuilding it.
  PutS32(raw, kOffDataPacketId, packet_id);
  PutS32(raw, kOffDataLowestUnack, lowest_unack);
}

std::vector<std::uint8_t> MakeRawICanDoPacket(std::int32_t packet_type, const NetID& from,
                                              std::span<const std::string> service_names,
                                              std::string_view net_name,
                                              std::string_view description, bool* cut) {
  std::string list;
  if (cut) *cut = false;
  for (const std::string& name : service_names) {
    // Each name costs its length plus a comma. The loop stops at the first name that would
    // overflow, keeping the earlier names in order and setting *cut.
    if (list.size() + name.size() + 1 > kMaxServiceList) {
      if (cut) *cut = true;
      break;
    }
    list += name;
    list += ',';
  }
  std::vector<std::uint8_t> b = BlankHeader(kICanDoHeaderSize, packet_type);
  b.reserve(kMaxICanDoPacket);
  EncodeNetID(from, b.data() + kOffFromNetID);
  // ICanDo packets built here always carry 0 as the lowest unacknowledged id.
  PutS32(b, kOffICanDoLowestUnack, 0);
  AppendPart(b, kOffICanDoServices, list);
  // The name and description are cut to kNameWidth before Clip, so each fits one name field.
  AppendPart(b, kOffICanDoFromName, Clip(net_name.substr(0, kNameWidth)));
  AppendPart(b, kOffICanDoDescription, Clip(description.substr(0, kNameWidth)));
  PutS32(b, kOffLength, static_cast<std::int32_t>(b.size()));
  return b;
}

std::vector<std::uint8_t> MakeAckPacket(const NetID& from, std::int32_t lowest_unack,
                                        std::span<const AckItem> items) {
  std::vector<std::uint8_t> b = BlankHeader(kAckHeaderSize, kAckPacket);
  EncodeNetID(from, b.data() + kOffFromNetID);
  // The item block follows the header directly, so the packet size is the header plus all items.
  const std::size_t size = kAckHeaderSize + kAckItemSize * items.size();
  // The pair points from the first byte after the header to the last byte of the items; with no
  // items it is header size + 1, header size.
  PutS16(b, kOffAckBin, static_cast<std::int16_t>(kAckHeaderSize + 1));
  PutS16(b, kOffAckBin + 2, static_cast<std::int16_t>(size));
  PutS32(b, kOffAckLowestUnack, lowest_unack);
  b.resize(size);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::uint8_t* p = b.data() + kAckHeaderSize + i * kAckItemSize;
    // Each item is one type byte at offset 0 and two int32 ids at offsets 1 and 5.
    p[0] = items[i].ack_type;
    store_little_s32(p + 1, items[i].start_packet_id);
    store_little_s32(p + 5, items[i].end_packet_id);
  }
  PutS32(b, kOffLength, static_cast<std::int32_t>(size));
  return b;
}

int CheckPacketInfo(std::span<const std::uint8_t> b, PacketInfo* info) {
  // The comparison is "<=", so a buffer of exactly kPacketInfoSize bytes is rejected as too short.
  if (b.size() <= kPacketInfoSize) return kDataTooShort;
  *info = ReadPacketInfo(b);
  if (info->compatible_version != kCompatibleVersion) return kIncompatibleVersion;
  // No cipher is built in, so an enciphered packet cannot be read.
  if (info->packet_options & kWholePacketEnciphered) return kCorruptPacket;
  return kOk;
}

int ParseDataPacketView(std::span<const std::uint8_t> b, DataPacketView* out) {
  if (b.size() <= kDataHeaderSize) return kDataTooShort;
  // Clamping to INT32_MAX keeps the size comparable with the int32 length field without wrapping.
  const auto size = static_cast<std::int32_t>(std::min<std::size_t>(b.size(), INT32_MAX));
  DataPacketView& p = *out;
  p.info = ReadPacketInfo(b);
  // The length field must equal the buffer size exactly; any other value is reported as data not
  // all received.
  if (p.info.packet_length != size) return kNotAllDataReceived;

  const std::int32_t t1 = S16(b, kOffDataToName), t2 = S16(b, kOffDataToName + 2);
  const std::int32_t s1 = S16(b, kOffDataService), s2 = S16(b, kOffDataService + 2);
  const std::int32_t f1 = S16(b, kOffDataFromName), f2 = S16(b, kOffDataFromName + 2);
  const std::int32_t b1 = S16(b, kOffDataBin), b2 = S16(b, kOffDataBin + 2);
  p.to_thread = S32(b, kOffDataToThread);
  p.from_thread = S32(b, kOffDataFromThread);
  // The names must be valid pairs, but the payload pair is only bounded above here; has_payload
  // decides below whether it is present.
  if (!NamePairValid(t1, t2, size) || !NamePairValid(s1, s2, size) ||
      !NamePairValid(f1, f2, size) || b1 > size || b2 > size || p.to_thread > kMaxThreadNumber ||
      p.from_thread > kMaxThreadNumber) {
    return kCorruptPacket;
  }
  // A payload pair with first below 1, or last below first, means no payload, and the view stays
  // empty.
  const bool has_payload = b1 >= 1 && b2 >= b1;
  if (has_payload && static_cast<std::size_t>(b2 - b1 + 1) > kMaxBinData) return kCorruptPacket;
  // With the payload-enciphered flag set, a payload of 8 or more bytes is rejected.
  if (has_payload && (p.info.packet_options & kPayloadEnciphered) && b2 - b1 + 1 >= 8) {
    return kCorruptPacket;  // enciphered payload, no cipher built in
  }

  p.from = DecodeNetID(b.data() + kOffFromNetID);
  p.command = S32(b, kOffDataCommand);
  p.packet_number = S32(b, kOffDataPacketNumber);
  p.set_number = S32(b, kOffDataSetNumber);
  p.packet_id = S32(b, kOffDataPacketId);
  p.sent_date = S32(b, kOffDataSentDate);
  p.sent_time = S32(b, kOffDataSentTime);
  p.options = S32(b, kOffDataOptions);
  p.lowest_unack = S32(b, kOffDataLowestUnack);
  p.to_net_name = PartView(b, t1, t2);
  p.service_name = PartView(b, s1, s2);
  p.from_net_name = PartView(b, f1, f2);
  // Here b1 - 1 turns the 1-based position into an offset, so the span aliases b and lives only as
  // long as b does.
  p.payload = has_payload ? b.subspan(static_cast<std::size_t>(b1 - 1),
                                      static_cast<std::size_t>(b2 - b1 + 1))
                          : std::span<const std::uint8_t>();
  return kOk;
}

int ParseDataPacket(std::span<const std::uint8_t> b, DataPacket* out) {
  DataPacketView v;
  if (int rc = ParseDataPacketView(b, &v); rc != kOk) {
    // On failure only the info block is passed back; when the buffer was too short to read it,
    // v.info stays default.
    out->info = v.info;
    return rc;
  }
  DataPacket& p = *out;
  // The header fields shared by the view and the packet are copied in one slice assignment, and
  // the views are then copied out as owned strings.
  static_cast<DataPacketHeader&>(p) = v;
  p.to_net_name = std::string(v.to_net_name);
  p.service_name = std::string(v.service_name);
  p.from_net_name = std::string(v.from_net_name);
  p.payload.assign(v.payload.begin(), v.payload.end());
  return kOk;
}

int ParseAckPacket(std::span<const std::uint8_t> b, AckPacket* out) {
  if (b.size() <= kAckHeaderSize) return kDataTooShort;
  const auto size = static_cast<std::int32_t>(std::min<std::size_t>(b.size(), INT32_MAX));
  if (S32(b, kOffLength) != size) return kNotAllDataReceived;
  const std::int32_t b1 = S16(b, kOffAckBin), b2 = S16(b, kOffAckBin + 2);
  // The pair must start at position 1 or later and not run backwards, and both ends must lie
  // inside the packet.
  if (b1 > b2 || b1 > size || b2 > size || b1 <= 0) return kCorruptPacket;
  // The bytes after the header must be whole items; a remainder is reported as data not all
  // received.
  if ((b.size() - kAckHeaderSize) % kAckItemSize != 0) return kNotAllDataReceived;
  const std::size_t count = (b.size() - kAckHeaderSize) / kAckItemSize;
  // Items are taken by count from BINDATA1; each must lie inside the packet.
  if (count > kMaxAckItems) return kCorruptPacket;
  // Items are read from b1, not from the header end, so the item block is checked to fit from
  // there.
  if (static_cast<std::size_t>(b1 - 1) + count * kAckItemSize > b.size()) return kCorruptPacket;

  out->from = DecodeNetID(b.data() + kOffFromNetID);
  out->lowest_unack = S32(b, kOffAckLowestUnack);
  out->items.clear();
  out->items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each item lies kAckItemSize bytes after the last, counting from offset b1 - 1.
    const std::uint8_t* p = b.data() + (b1 - 1) + i * kAckItemSize;
    out->items.push_back(AckItem{p[0], load_little_s32(p + 1), load_little_s32(p + 5)});
  }
  return kOk;
}

int ParseICanDoPacket(std::span<const std::uint8_t> b, ICanDoPacket* out) {
  // The fixed part must be there before any of it is read.
  if (b.size() < kICanDoHeaderSize) return kDataTooShort;
  const auto size = static_cast<std::int32_t>(std::min<std::size_t>(b.size(), INT32_MAX));
  if (S32(b, kOffLength) != size) return kNotAllDataReceived;
  const std::int32_t n1 = S16(b, kOffICanDoFromName), n2 = S16(b, kOffICanDoFromName + 2);
  const std::int32_t s1 = S16(b, kOffICanDoServices), s2 = S16(b, kOffICanDoServices + 2);
  const std::int32_t d1 = S16(b, kOffICanDoDescription), d2 = S16(b, kOffICanDoDescription + 2);
  // First positions must not be negative, and every position must lie inside the packet.
  if (n1 < 0 || s1 < 0 || d1 < 0 || n1 > size || n2 > size || s1 > size || s2 > size ||
      d1 > size || d2 > size) {
    return kCorruptPacket;
  }
  // A part counts as present only when its first position is at least 1 and not past its last.
  auto present = [](std::int32_t first, std::int32_t last) { return first > 0 && first <= last; };
  ICanDoPacket& p = *out;
  p.packet_type = S32(b, kOffType);
  p.from = DecodeNetID(b.data() + kOffFromNetID);
  p.lowest_unack = S32(b, kOffICanDoLowestUnack);
  p.has_net_name = present(n1, n2);
  p.has_description = present(d1, d2);
  p.net_name = p.has_net_name ? Part(b, n1, n2) : std::string();
  p.description = p.has_description ? Part(b, d1, d2) : std::string();
  p.service_list = present(s1, s2) ? Part(b, s1, s2) : std::string();
  // No peer of this format sends longer texts; they would not fit the tables.
  if (p.net_name.size() > kNameWidth || p.description.size() > kNameWidth ||
      p.service_list.size() > kMaxServiceList) {
    return kCorruptPacket;
  }
  return kOk;
}

}  // namespace quillmar::peerlink
