// The bytes of a request to the file service as a peer on the wire sends
// them, for the tests that play such a peer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "peerlink/wire_format.h"
#include "platform/text.h"

namespace quillmar::peerlink::testing {

// A request from `from` (named `from_name`), asked from its thread
// `thread`, for the file `file` on `service`, numbered `packet_id`.
// Returns what MakeRawDataPacket returns.
inline int MakeRawFileRequest(const NetID& from, std::string_view from_name, std::int32_t thread,
                              std::int32_t packet_id, std::string_view service,
                              std::string_view file, std::vector<std::uint8_t>* raw) {
  NetPacketType p;
  ClearPacket(p);
  PutField(p.to_net_name, "SERVER");
  PutField(p.service_name, service);
  std::memcpy(p.bin_data, file.data(), file.size());
  p.bin_data_len = static_cast<std::int32_t>(file.size());
  p.from_thread = thread;
  DataPacketContext ctx;
  ctx.from = from;
  ctx.own_net_name = from_name;
  ctx.packet_id = packet_id;
  return MakeRawDataPacket(p, ctx, raw);
}

}  // namespace quillmar::peerlink::testing
