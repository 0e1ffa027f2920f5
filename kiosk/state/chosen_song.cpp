/*
 * Builds a ChosenSong of each kind and decides whether one may be requested; Listed starts from
 * Book, and only a locked selection gets its own kind and disc id.
 */
#include "kiosk/state/chosen_song.h"

#include "platform/text.h"

namespace quillmar::kiosk {

ChosenSong ChosenSong::Listed(std::int32_t number, std::string_view title, std::string_view artist,
                              std::string_view disc_id, bool locked) {
  ChosenSong song = Book(number, title, artist);
  if (locked) {
    song.kind = Kind::kLocked;
    song.disc_id = std::string(disc_id);
  }
  return song;
}

ChosenSong ChosenSong::Book(std::int32_t number, std::string_view title, std::string_view artist) {
  ChosenSong song;
  song.kind = Kind::kBook;
  song.number = number;
  song.title = std::string(title);
  song.artist = std::string(artist);
  return song;
}

bool ChosenSong::requestable() const {
  // A locked selection or a rotation request carries number 0, so it passes only by a non-blank
  // title.
  return chosen() && (request_number() != 0 || !Trim(title).empty());
}

ChosenSong ChosenSong::Rotation() {
  ChosenSong song;
  song.kind = Kind::kRotation;
  song.title = kRotationTitle;
  return song;
}

}  // namespace quillmar::kiosk
