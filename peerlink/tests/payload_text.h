// The data bytes of a received packet as text, for the tests' checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "peerlink/wire_format.h"

namespace quillmar::peerlink::testing {

// A negative length (a malformed packet) reads as no data.
inline std::string PayloadText(const NetPacketType& p) {
  return std::string(p.bin_data, static_cast<std::size_t>(std::max(p.bin_data_len, 0)));
}

}  // namespace quillmar::peerlink::testing
