/*
 * Tests the text helpers: case mapping and case-free comparison over Windows-1252 letters,
 * space-padded fixed-width fields, trimming, conversion between Windows-1252 and UTF-8, and
 * reading a leading integer from text.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(Text, UpperCaseCoversWindows1252Letters) {
  EXPECT_EQ(Upper("abc xyz 123"), "ABC XYZ 123");
  EXPECT_EQ(Upper("\xE9\xF1\xFF\x9A\xF7"), "\xC9\xD1\x9F\x8A\xF7") << "e acute, n tilde, y diaeresis, s caron; division sign stays";
  EXPECT_EQ(Lower("\xC9X"), "\xE9x");
  EXPECT_TRUE(EqualsNoCase("SongList", "SONGLIST"));
  EXPECT_FALSE(EqualsNoCase("SongList", "SongLis"));
}

TEST(Text, FixedWidthFields) {
  // The field has no terminator, so it is always read with an explicit length of 5.
  char field[5];
  PutField(field, "ab");
  EXPECT_EQ(std::string(field, 5), "ab   ");
  EXPECT_EQ(FieldText(field), "ab");
  // Text longer than the field is cut at its width, with no terminator.
  PutField(field, "abcdefg");
  EXPECT_EQ(std::string(field, 5), "abcde");
  // Clip strips trailing spaces only; Trim strips both ends.
  EXPECT_EQ(Clip("  a b  "), "  a b");
  EXPECT_EQ(Trim("  a b  "), "a b");
}

TEST(Text, Utf8RoundTrip) {
  std::string cp = "Caf\xE9 \x80 \x93quoted\x94";
  std::string utf8 = Cp1252ToUtf8(cp);
  EXPECT_EQ(utf8, "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D");
  EXPECT_EQ(Utf8ToCp1252(utf8), cp);
  // A UTF-8 character with no Windows-1252 form becomes a single question mark.
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?") << "a character Windows-1252 lacks";
  // Bytes that are not valid UTF-8 pass through unchanged, so text already in Windows-1252
  // survives being converted a second time.
  EXPECT_EQ(Utf8ToCp1252("\xE9t\xE9"), "\xE9t\xE9") << "bytes that are no UTF-8 stay";
}

TEST(Text, NumbersFromText) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"", 0}, {"  42", 42}, {"-3", -3}, {"+7", 7}, {"12abc", 12}, {"abc", 0},
               {"99999999999999999999", 9223372036854775807LL}};
  // Leading spaces and a sign are accepted and parsing stops at the first non-digit; no digits
  // gives 0, and a value beyond the long long range saturates at its maximum.
  for (const auto& c : cases) EXPECT_EQ(ToNumber(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace quillmar
