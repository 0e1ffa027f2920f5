// The words of a broad-match search: the performer's text cut at blanks,
// with double-quoted runs kept together as one phrase.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::kiosk {

inline constexpr int kSearchWordSlots = 10;
inline constexpr std::size_t kSearchWordWidth = 40;
inline constexpr std::size_t kSearchTextWidth = 80;

// The ten word slots (SearchWords), each cut to 40 characters; unused
// slots are empty. The text is taken without its trailing blanks:
//  - without a blank it is one word, quotes and all;
//  - otherwise, repeatedly: every quoted run becomes a word of its own and
//    leaves the text (the parts before and after it joined, each without
//    leading blanks); the characters before the next blank become a word;
//    the last blank-free rest becomes the last word.
// Words past the tenth are dropped.
std::array<std::string, kSearchWordSlots> BuildSearchWords(std::string_view text);

// The words a match uses: upper-cased, without trailing blanks, in order
// up to the first empty one (so two blanks in a row end the useful words).
std::vector<std::string> MatchWords(const std::array<std::string, kSearchWordSlots>& words);

}  // namespace quillmar::kiosk
