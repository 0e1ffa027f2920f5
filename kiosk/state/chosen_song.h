// The song a performer has chosen, from the choice (on a song list, the
// history, or the start menu's rotation request) to the request that
// carries it. One value with its kind, so that a missing song number never
// has to say by itself whether nothing is chosen, the performer asks to be
// placed in the rotation, or the song is a locked catalog selection.
//
// Held in the shared globals (GUI thread only, as they are).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::kiosk {

// The title of a request to be placed in the rotation (the server knows
// such a request by it).
inline constexpr const char* kRotationTitle = "To be placed in rotation.";

struct ChosenSong {
  enum class Kind : std::uint8_t {
    kNone,      // nothing chosen
    kBook,      // a song of the song book
    kLocked,    // a locked catalog selection: sent with number 0 and its
                // disc id in braces before the title
    kRotation,  // no song yet: place the performer in the rotation
  };

  Kind kind = Kind::kNone;
  std::int32_t number = 0;  // the song list's number (every catalog selection's is 1)
  std::string title;        // 60
  std::string artist;       // 60
  std::string disc_id;      // 20; only a locked selection sends it

  // A song of a list: a locked catalog selection or a song of the book.
  static ChosenSong Listed(std::int32_t number, std::string_view title, std::string_view artist,
                           std::string_view disc_id, bool locked);
  static ChosenSong Book(std::int32_t number, std::string_view title, std::string_view artist);
  static ChosenSong Rotation();

  bool chosen() const { return kind != Kind::kNone; }
  bool locked() const { return kind == Kind::kLocked; }
  bool rotation() const { return kind == Kind::kRotation; }
  // The song number the request carries: the book's number for a song of
  // the book, 0 for everything else.
  std::int32_t request_number() const { return kind == Kind::kBook ? number : 0; }
  // Whether a request may carry it. A request names a song by its number
  // or by its title (a rotation request by its own title); one with
  // neither, number 0 and no title, asks the host for nothing, so it is
  // never sent.
  bool requestable() const;

  bool operator==(const ChosenSong&) const = default;
};

}  // namespace quillmar::kiosk
