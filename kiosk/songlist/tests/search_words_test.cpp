#include "kiosk/songlist/search_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::kiosk {
namespace {

struct WordsCase {
  std::string text;
  std::vector<std::string> found;  // the leading slots; the rest are empty
  std::vector<std::string> match;  // what a match uses
};

class SearchWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(SearchWordsTest, Builds) {
  const WordsCase& c = GetParam();
  auto words = BuildSearchWords(c.text);
  std::vector<std::string> expected = c.found;
  expected.resize(kSearchWordSlots);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), expected);
  EXPECT_EQ(MatchWords(words), c.match);
}

const std::string k45 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs";

INSTANTIATE_TEST_SUITE_P(
    Texts, SearchWordsTest,
    ::testing::Values(
        WordsCase{"", {}, {}},
        WordsCase{"     ", {}, {}},
        WordsCase{"way", {"way"}, {"WAY"}},
        WordsCase{"way   ", {"way"}, {"WAY"}},
        WordsCase{"my way", {"my", "way"}, {"MY", "WAY"}},
        // One word in quotes keeps its quotes.
        WordsCase{"\"way\"", {"\"way\""}, {"\"WAY\""}},
        WordsCase{"\"\"", {"\"\""}, {"\"\""}},
        // A quoted run with a blank is one phrase.
        WordsCase{"\"my way\"", {"my way"}, {"MY WAY"}},
        WordsCase{"\"my way\" dravio", {"my way", "dravio"}, {"MY WAY", "DRAVIO"}},
        WordsCase{"dravio \"my way\" cb", {"my way", "dravio", "cb"}, {"MY WAY", "DRAVIO", "CB"}},
        WordsCase{"\"a b\" \"c d\" e", {"a b", "c d", "e"}, {"A B", "C D", "E"}},
        // Only quotes and blanks: empty phrases end the useful words.
        WordsCase{"\"\" \"\"", {}, {}},
        WordsCase{"\" \"", {" "}, {}},
        // An unclosed quote is an ordinary character.
        WordsCase{"say \"hello", {"say", "\"hello"}, {"SAY", "\"HELLO"}},
        // Two blanks in a row: only the first word is used.
        WordsCase{"my  way", {"my", "", "way"}, {"MY"}},
        // A leading blank leaves the first slot empty: no word is used.
        WordsCase{" way x", {"", "way", "x"}, {}},
        // Eleven words: the eleventh is dropped.
        WordsCase{"a b c d e f g h i j k", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
                  {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}},
        // Words are cut to 40 characters.
        WordsCase{k45 + " x", {k45.substr(0, 40), "x"}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "X"}},
        WordsCase{k45, {k45.substr(0, 40)}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN"}}));

TEST(SearchWordsLongText, TwoHundredFiftyCharactersStayInTheirSlots) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "abcdefghi ";  // 250 characters, 25 words
  auto words = BuildSearchWords(text);
  for (const std::string& w : words) EXPECT_EQ(w, "abcdefghi");
  EXPECT_EQ(MatchWords(words).size(), 10u);
}

}  // namespace
}  // namespace quillmar::kiosk
