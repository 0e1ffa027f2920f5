/*
 * Splits the performer's search text into up to ten word slots, and reads the used slots back
 * upper-cased for matching.
 */
#include "kiosk/songlist/search_words.h"

#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

std::string_view WithoutLeadingBlanks(std::string_view s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

}  // namespace

std::array<std::string, kSearchWordSlots> BuildSearchWords(std::string_view text) {
  std::array<std::string, kSearchWordSlots> words;
  int i = 1;  // 1-based, may run past the last slot: such words are dropped
  // Writes slot i, cut to kSearchWordWidth; when i is past the last slot, nothing is written.
  auto put = [&words, &i](std::string_view w) {
    if (i <= kSearchWordSlots) words[i - 1] = std::string(w.substr(0, kSearchWordWidth));
  };
  std::string rest(Clip(text));
  if (rest.find(' ') == std::string::npos) {
    put(rest);
    return words;
  }
  while (true) {
    // Quoted phrases first, each a word of its own.
    while (true) {
      // A quote without a closing partner stays in the text and ends this loop. For a "b c" d,
      // this puts b c first and leaves a d, and the steps below then add a and d.
      std::size_t open = rest.find('"');
      if (open == std::string::npos) break;
      std::size_t close = rest.find('"', open + 1);
      if (close == std::string::npos) break;
      put(std::string_view(rest).substr(open + 1, close - open - 1));
      std::string joined(WithoutLeadingBlanks(std::string_view(rest).substr(0, open)));
      joined += WithoutLeadingBlanks(std::string_view(rest).substr(close + 1));
      rest = std::move(joined);
      ++i;
    }
    // The characters before the first blank; without a blank, all of them.
    std::size_t blank = rest.find(' ');
    put(std::string_view(rest).substr(0, blank));
    rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    if (rest.find(' ') != std::string::npos) {
      ++i;
      continue;
    }
    // A rest made only of blanks adds no word.
    if (!Clip(rest).empty()) {
      ++i;
      put(rest);
    }
    break;
  }
  return words;
}

std::vector<std::string> MatchWords(const std::array<std::string, kSearchWordSlots>& words) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    std::string_view clipped = Clip(w);
    // A slot that is empty after clipping ends the words, even if later slots hold some.
    if (clipped.empty()) break;
    out.push_back(Upper(clipped));
  }
  return out;
}

}  // namespace quillmar::kiosk
