// Song lists made in memory for the search tests.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "server/songlist/song_list.h"

namespace quillmar::songlist::testing {

// Holds its texts: specs are often made from temporary strings and kept
// in a vector past them.
struct SongSpec {
  std::string title;
  std::string artist;
  std::string brand = "SC";
  std::int16_t pref = kNoPreference;
  std::int32_t number = 0;
  std::uint8_t locked = 0;
  std::string disc = "";
};

// An entry filled the way the song book fills it (upper case of up to 60
// characters, title and artist cut to 40).
inline SongListQueueEntry Song(const SongSpec& s) {
  SongListQueueEntry e;
  e.SONGNUMBER = s.number;
  PutField(e.TITLE, s.title);
  PutField(e.ARTIST, s.artist);
  PutField(e.MAKEID, s.brand);
  PutField(e.UPPERTITLE, Upper(s.title));
  PutField(e.UPPERARTIST, Upper(s.artist));
  e.FILESIZE = 1000 + s.number;
  e.PREF = s.pref;
  e.ORVSELECTION = s.locked;
  PutField(e.UNQDISKID, s.disc);
  return e;
}

}  // namespace quillmar::songlist::testing
