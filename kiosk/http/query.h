// Query values of the kiosk's calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::kiosk {

// A query value in form encoding: a blank becomes "+", letters, digits and
// "-", "_", ".", "~" stay, and every other byte (among them "+", "&", "#",
// "%", "?", "=", bytes above 127 and control characters) becomes "%" and
// two hex digits. The server undoes the escapes and then reads every "+"
// of a name, password, title or artist as a blank: so a "+" inside such a
// value arrives as a blank, everything else byte for byte, however long.
std::string FormEncode(std::string_view cp1252);

// A stage name as the server's accounts and requests hold it: a "+" typed
// in it is taken as "&" (names have always been stored so), then the name
// is form-encoded. A typed "+" therefore arrives as "&", never as a blank.
std::string StageNameValue(std::string_view cp1252);
// The stage name the kiosk goes on with after sending it: every "+" read
// as "&", as the server got it.
std::string SentStageName(std::string_view cp1252);

// The values of one song request.
struct SongRequest {
  std::string server;        // base address, "http://host:port", no trailing slash
  std::string name;          // stage name as typed (see StageNameValue)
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
