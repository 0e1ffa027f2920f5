/*
 * Pulls the song count out of the server's reply, accepting only trimmed decimal digits up to 2^31
 * - 1.
 */
#include "kiosk/sync/song_count.h"

#include "platform/text.h"

namespace quillmar::kiosk {

std::optional<std::int64_t> ParseSongCount(std::string_view reply) {
  const std::size_t first = reply.find('$');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t end = reply.find("$$", first + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view digits = Trim(reply.substr(first + 1, end - first - 1));
  // Ten digits at most keep n within int64_t, e.g. 9999999999, so the range check below cannot be
  // overrun.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 2147483647) return std::nullopt;
  return n;
}

}  // namespace quillmar::kiosk
