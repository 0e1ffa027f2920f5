/*
 * Builds the query values of song requests: FormEncode escapes bytes, SentStageName turns each "+"
 * of a stage name into "&", and PostRequestUrl joins the clipped request fields into the
 * postrequest address.
 */
#include "kiosk/http/query.h"

#include "platform/text.h"

namespace quillmar::kiosk {

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low nibble; e.g. "&" (0x26) becomes "%26".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string SentStageName(std::string_view name) {
  std::string sent(name);
  for (char& c : sent) {
    if (c == '+') c = '&';
  }
  return sent;
}

std::string StageNameValue(std::string_view name) { return FormEncode(SentStageName(name)); }

std::string PostRequestUrl(const SongRequest& r) {
  std::string title(Clip(r.title));
  if (r.locked_selection) {
    // The title field holds 60 characters on both sides.
    title = ("{" + std::string(Clip(r.disc_id)) + "} " + title).substr(0, 60);
  }
  std::string url(Clip(r.server));
  url += "/postrequest.htm?Name=";
  url += StageNameValue(Clip(r.name));
  url += "&SongNumber=" + std::to_string(r.song_number);
  url += "&Title=" + FormEncode(title);
  url += "&Artist=" + FormEncode(Clip(r.artist));
  url += "&Key=" + std::to_string(r.key);
  return url;
}

}  // namespace quillmar::kiosk
