// Every record that crosses the peer link, and the bytes of every packet on
// the wire. Both programs and every older peer of format version 12 read
// these bytes, so each field is written and read one by one, little-endian,
// at its fixed offset; nothing here depends on the compiler's struct layout
// except the in-memory records, whose sizes are pinned by static_assert.
//
// Conventions of every wire format:
//  - integers little-endian (LONG 32-bit signed, SHORT 16-bit signed,
//    USHORT 16-bit unsigned, BYTE);
//  - variable parts are located by pairs of SHORT positions counted from 1
//    at the first byte of the whole packet: first byte and last byte; an
//    absent part has both positions 0;
//  - names are sent without trailing blanks and without a terminating zero;
//  - reserved fields are sent as blanks (0x20) and never read.
//
// Pure functions; any thread may call them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::peerlink {

inline constexpr std::int32_t kCompatibleVersion = 12;

// PACKETTYPE of the outer header.
enum PacketKind : std::int32_t {
  kICanDo = 1,
  kICanDoBack = 2,
  kICanDoNRN = 3,
  kDataPacket = 10,
  kAckPacket = 20,
};

// Bits of PACKETOPTIONS in the outer header.
inline constexpr std::int32_t kWholePacketEnciphered = 1;
inline constexpr std::int32_t kPayloadEnciphered = 4;

// Packet option bits (OPTIONS of the packet record and of the data header).
inline constexpr std::int32_t kNetResponse = 1024;  // local to NetSend, never on the wire
inline constexpr std::int32_t kSetMember = 2048;
inline constexpr std::int32_t kLastOfSet = 4096;
inline constexpr std::int32_t kSynchronous = 8192;

// Sizes of the wire formats.
inline constexpr std::size_t kPacketInfoSize = 24;
inline constexpr std::size_t kDataHeaderSize = 108;
inline constexpr std::size_t kICanDoHeaderSize = 68;
inline constexpr std::size_t kAckHeaderSize = 60;
inline constexpr std::size_t kAckItemSize = 9;
inline constexpr std::size_t kMaxAckItems = 1000;
inline constexpr std::size_t kNameWidth = 80;
inline constexpr std::size_t kMaxBinData = 16384;  // Net:MaxBinData
inline constexpr std::size_t kMaxServiceList = 1024;
inline constexpr std::size_t kMaxDataPacket = kDataHeaderSize + 3 * kNameWidth + kMaxBinData;  // 16732
inline constexpr std::size_t kMaxICanDoPacket = kICanDoHeaderSize + kMaxServiceList + 2 * kNameWidth;  // 1252
inline constexpr std::size_t kMaxAckPacket = kAckHeaderSize + kMaxAckItems * kAckItemSize;  // 9060
// Largest packet any peer of this format writes on a stream; a stream header
// announcing more (or less than one byte) cannot be framed.
inline constexpr std::size_t kMaxStreamPacket = kMaxDataPacket;
// Receive buffer of an accepted connection: four largest data packets.
inline constexpr std::size_t kStreamBufferSize = 66928;
// Every datagram buffer of the link.
inline constexpr std::size_t kDatagramBufferSize = kMaxICanDoPacket;
// Highest thread number a data packet may name.
inline constexpr std::int32_t kMaxThreadNumber = 64;

// Identity of one running instance of the link (16 bytes in memory and on
// the wire). Equal only when all five fields are equal.
struct NetID {
  std::int32_t guid1 = 0;
  std::int32_t guid2 = 0;
  std::int32_t runid = 0;
  std::uint16_t sport = 0;   // TCP stream port
  std::uint16_t dgport = 0;  // UDP datagram port

  friend bool operator==(const NetID&, const NetID&) = default;
  friend auto operator<=>(const NetID&, const NetID&) = default;
  // Same slot of a machine across runs: everything but the run counter.
  bool SameSlot(const NetID& o) const {
    return guid1 == o.guid1 && guid2 == o.guid2 && sport == o.sport && dgport == o.dgport;
  }
};
static_assert(sizeof(NetID) == 16);

inline constexpr std::size_t kNetIDSize = 16;
void EncodeNetID(const NetID& id, std::uint8_t* out16);
NetID DecodeNetID(const std::uint8_t* in16);

#pragma pack(push, 1)
// Net:PacketType, the packet record of every peer object (16956 bytes):
// the argument of sending and the result of collecting a received packet.
// Texts are blank-padded Windows-1252.
struct NetPacketType {
  std::int32_t command;
  char bin_data[kMaxBinData];
  std::int32_t bin_data_len;  // -1: the length of bin_data without trailing blanks
  char to_net_name[kNameWidth];
  char from_net_name[kNameWidth];
  char service_name[kNameWidth];
  std::int32_t packet_number;
  std::int32_t set_number;
  std::int32_t options;
  std::int32_t sent_date;
  std::int32_t sent_time;
  std::int32_t to_thread;
  std::int32_t from_thread;
  NetID direct_response;
  char from_ip[15];
  char spacer1[1];
  std::int32_t compress;
  std::int32_t encrypt;
  char reserved[256];
};

// Net:ServiceType, the service of a peer object (348 bytes).
struct NetServiceType {
  char service_name[kNameWidth];
  std::int32_t thread;
  std::int32_t event;
  std::int32_t options;
  char reserved[256];
};

// Net:PublicServicesQType, one peer offering a service (596 bytes). The
// texts are zero-terminated within their 80 bytes.
struct NetPublicServicesQType {
  char description[kNameWidth];
  char net_name[kNameWidth];
  char ip_str[kNameWidth];
  std::int32_t speed;
  char service_name[kNameWidth];
  NetID net_id;
  char reserved[256];
};
#pragma pack(pop)
static_assert(sizeof(NetPacketType) == 16956);
static_assert(offsetof(NetPacketType, bin_data_len) == 16388);
static_assert(offsetof(NetPacketType, packet_number) == 16632);
static_assert(offsetof(NetPacketType, direct_response) == 16660);
static_assert(offsetof(NetPacketType, compress) == 16692);
static_assert(sizeof(NetServiceType) == 348);
static_assert(sizeof(NetPublicServicesQType) == 596);

// A text of a peer-list entry (NetPublicServicesQType): up to its first zero
// byte, and never past the field's 80 bytes when a peer left no zero.
std::string_view ListText(const char (&field)[kNameWidth]);

// A packet record with every text blank, every number 0.
void ClearPacket(NetPacketType& p);
// The same for every field but the data field, which keeps its bytes (for
// a record that a collection is about to fill whole).
void ClearPacketExceptData(NetPacketType& p);

// PACKETINFO, the 24-byte outer header at offset 0 of every packet.
struct PacketInfo {
  std::int32_t compatible_version = kCompatibleVersion;
  std::int32_t packet_type = 0;
  std::int32_t packet_length = 0;
  std::int32_t packet_options = 0;
};
// Reads the outer header; the span must hold at least 24 bytes.
PacketInfo ReadPacketInfo(std::span<const std::uint8_t> bytes);
// Whether a stream header's length can be framed: from one byte (a packet
// shorter than its header is cut all the same, and refused by its checks)
// to the largest packet of this format.
inline bool Frameable(const PacketInfo& info) {
  return info.packet_length >= 1 &&
         info.packet_length <= static_cast<std::int32_t>(kMaxStreamPacket);
}

// What the builder of a data packet needs besides the packet record.
struct DataPacketContext {
  NetID from;                     // own identity
  std::string_view own_net_name;  // used when the record's FROMNETNAME is blank
  std::int32_t packet_id = 0;     // the instance's current packet id
  std::int32_t lowest_unack = -1; // lowest id still awaiting an ack from the receiver
  std::int32_t sent_date = 0;
  std::int32_t sent_time = 0;
};

// MakeRawDataPacket: the bytes of one data packet (type 10). Returns 0, or
// kInvalidStructureSize when BINDATALEN exceeds the payload field (nothing
// is built then). The payload is never enciphered (see the report of the
// link: no cipher is built in); PACKETOPTIONS stays 0. *out is sized to
// the packet exactly; whatever capacity it already has is reused, so a
// caller that recycles its buffers allocates nothing per packet.
int MakeRawDataPacket(const NetPacketType& packet, const DataPacketContext& ctx,
                      std::vector<std::uint8_t>* out);
// Writes a built data packet's PACKETID and LOWESTUNACK anew: a sender
// builds the bytes first and numbers the packet when it queues it.
void StampDataPacket(std::vector<std::uint8_t>& raw, std::int32_t packet_id,
                     std::int32_t lowest_unack);

// One public service for the discovery packet's list.
struct ICanDoService {
  std::string_view name;
};
// MakeRawICanDoPacket: the bytes of one discovery packet of `packet_type`
// (1, 2 or 3). Services are listed, each followed by ",", until the next one
// would make the list longer than 1024 bytes; *cut tells whether any was
// left out.
std::vector<std::uint8_t> MakeRawICanDoPacket(std::int32_t packet_type, const NetID& from,
                                              std::span<const std::string> service_names,
                                              std::string_view net_name,
                                              std::string_view description, bool* cut = nullptr);

// ACKDATA item.
enum AckType : std::uint8_t { kReceivedBase = 1, kReceivedRange = 2, kRequestRange = 3 };
struct AckItem {
  std::uint8_t ack_type = kReceivedRange;
  std::int32_t start_packet_id = 0;
  std::int32_t end_packet_id = 0;
  friend bool operator==(const AckItem&, const AckItem&) = default;
};
// The bytes of one acknowledgement packet (type 20) carrying 1 to 1000 items.
std::vector<std::uint8_t> MakeAckPacket(const NetID& from, std::int32_t lowest_unack,
                                        std::span<const AckItem> items);

// The fixed fields of a data packet that passed its checks.
struct DataPacketHeader {
  PacketInfo info;
  NetID from;
  std::int32_t command = 0;
  std::int32_t to_thread = 0;
  std::int32_t from_thread = 0;
  std::int32_t packet_number = 0;
  std::int32_t set_number = 0;
  std::int32_t packet_id = 0;
  std::int32_t sent_date = 0;
  std::int32_t sent_time = 0;
  std::int32_t options = 0;
  std::int32_t lowest_unack = -1;
};

// A data packet that passed its checks, its texts and payload copied out.
struct DataPacket : DataPacketHeader {
  std::string to_net_name;
  std::string service_name;
  std::string from_net_name;
  std::string payload;
};

// The same packet read in place: the texts and the payload point into the
// received bytes and live as long as they do. The receiving side copies
// the payload once, into the packet that waits for collection.
struct DataPacketView : DataPacketHeader {
  std::string_view to_net_name;
  std::string_view service_name;
  std::string_view from_net_name;
  std::span<const std::uint8_t> payload;
};

struct AckPacket {
  NetID from;
  std::int32_t lowest_unack = -1;
  std::vector<AckItem> items;
};

struct ICanDoPacket {
  std::int32_t packet_type = kICanDo;
  NetID from;
  std::int32_t lowest_unack = 0;
  bool has_net_name = false;
  bool has_description = false;
  std::string net_name;
  std::string description;
  std::string service_list;  // names each followed by ","
};

// The checks every received packet passes before anything of it is used;
// each returns 0 or the code the packet is refused with. Every position,
// length and count is checked against the bytes received and the record
// sizes, so no check ever reads outside `bytes`.
//
// Outer header (n_acceptNewMsg): -7 up to 24 bytes, -25 another version;
// *info is filled when 0 is returned.
int CheckPacketInfo(std::span<const std::uint8_t> bytes, PacketInfo* info);
// Data packet (n_AcceptDataPacket).
int ParseDataPacket(std::span<const std::uint8_t> bytes, DataPacket* out);
// The same checks, without copying anything out of `bytes`.
int ParseDataPacketView(std::span<const std::uint8_t> bytes, DataPacketView* out);
// Acknowledgement packet (n_acceptAckPacket).
int ParseAckPacket(std::span<const std::uint8_t> bytes, AckPacket* out);
// Discovery packet (the format part of n_acceptCanDoTypePacket).
int ParseICanDoPacket(std::span<const std::uint8_t> bytes, ICanDoPacket* out);

}  // namespace quillmar::peerlink
