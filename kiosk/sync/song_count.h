// The number of songs in the server's song book, from its answer to
// "login.html?Action=Init": "TOTALRECORDS=$", the count, "$$".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar::kiosk {

inline constexpr const char* kSongCountPath = "/login.html?Action=Init";
inline constexpr const char* kSongCountMarker = "TOTALRECORDS";

// The number written between the first "$" of the reply and the first
// "$$" after it: decimal digits only (blanks around them aside), at most
// 2^31 - 1. Anything else is no count: the caller asks again rather than
// take a wrong number for the song book.
std::optional<std::int64_t> ParseSongCount(std::string_view reply);

}  // namespace quillmar::kiosk
