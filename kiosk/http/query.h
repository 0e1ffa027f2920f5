// Query values of the kiosk's calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::kiosk {

// A query value in form encoding: a blank becomes "+", letters, digits and
// "-", "_", ".", "~" stay, and every other byte (among them "+", "&", "#",
// "%", "?", "=", bytes above 127 and control characters) becomes "%" and
// two hex digits. The server gets back exactly the bytes given, however
// long the value.
std::string FormEncode(std::string_view cp1252);

// The values of one song request.
struct SongRequest {
  std::string server;        // base address, "http://host:port", no trailing slash
  std::string name;          // stage name as typed
  std::int32_t song_number = 0;
  std::string title;
  std::string artist;
  std::int16_t key = 0;      // half steps, -7 to +7
  bool locked_selection = false;  // a locked catalog selection: the title
  std::string disc_id;            // then goes as "{disc id} title"
};

// "<server>/postrequest.htm?Name=...&SongNumber=...&Title=...&Artist=...&Key=..."
std::string PostRequestUrl(const SongRequest& request);

}  // namespace quillmar::kiosk
