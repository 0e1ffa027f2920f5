#include "kiosk/songlist/result_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::kiosk {
namespace {

struct PagingCase {
  std::size_t count;
  std::string keys;      // P previous, N next, H home, E end
  int page;              // page shown afterwards
  int rows;              // rows on it
  bool previous, next;   // controls enabled
};

class PagingTest : public ::testing::TestWithParam<PagingCase> {};

TEST_P(PagingTest, KeysLeadToThePage) {
  const PagingCase& c = GetParam();
  ResultPages pages(c.count);
  for (char k : c.keys) {
    switch (k) {
      case 'P': pages.Previous(); break;
      case 'N': pages.Next(); break;
      case 'H': pages.Home(); break;
      case 'E': pages.End(); break;
    }
  }
  EXPECT_EQ(pages.page(), c.page);
  EXPECT_EQ(pages.rows(), c.rows);
  EXPECT_EQ(pages.previous_enabled(), c.previous);
  EXPECT_EQ(pages.next_enabled(), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagingTest,
    ::testing::Values(
        PagingCase{0, "", 1, 0, false, false},
        PagingCase{0, "NE", 1, 0, false, false},
        PagingCase{10, "N", 1, 10, false, false},  // exactly one page: no next page
        PagingCase{11, "N", 2, 1, true, false},
        // 25 results: pages of 10, 10 and 5; no next page on page 3.
        PagingCase{25, "", 1, 10, false, true},
        PagingCase{25, "N", 2, 10, true, true},
        PagingCase{25, "NN", 3, 5, true, false},
        PagingCase{25, "NNN", 3, 5, true, false},
        PagingCase{25, "E", 3, 5, true, false},
        PagingCase{25, "EH", 1, 10, false, true},
        PagingCase{25, "EPP", 1, 10, false, true},
        // 30 results: End shows page 3, never an empty page 4.
        PagingCase{30, "E", 3, 10, true, false},
        PagingCase{30, "NNN", 3, 10, true, false},
        PagingCase{30, "H", 1, 10, false, true}));

TEST(ResultPages, FirstEntriesKnownThenTheRest) {
  ResultPages pages(20, true);  // the first two pages known, more behind them
  EXPECT_FALSE(pages.whole());
  EXPECT_FALSE(pages.Needs(2));
  EXPECT_TRUE(pages.Needs(3));
  ASSERT_TRUE(pages.Next());
  EXPECT_EQ(pages.rows(), 10);
  EXPECT_TRUE(pages.next_enabled());  // more than the entries known
  pages.Known(45);
  EXPECT_TRUE(pages.whole());
  EXPECT_FALSE(pages.Needs(5));
  EXPECT_EQ(pages.page(), 2);  // the page stays
  ASSERT_TRUE(pages.End());
  EXPECT_EQ(pages.page(), 5);
  EXPECT_EQ(pages.rows(), 5);
  EXPECT_FALSE(pages.next_enabled());
  // Exactly the entries known and nothing behind them: one page, no next.
  EXPECT_FALSE(ResultPages(10, false).next_enabled());
  EXPECT_TRUE(ResultPages(10, true).next_enabled());
}

struct ArrowCase {
  std::size_t count;
  int start_page;
  std::optional<int> row;
  bool down;
  std::optional<int> chosen;
  int page;
};

class ArrowTest : public ::testing::TestWithParam<ArrowCase> {};

TEST_P(ArrowTest, ArrowsMoveTheChoice) {
  const ArrowCase& c = GetParam();
  ResultPages pages(c.count);
  while (pages.page() < c.start_page) ASSERT_TRUE(pages.Next());
  std::optional<int> chosen = c.down ? pages.Down(c.row) : pages.Up(c.row);
  EXPECT_EQ(chosen, c.chosen);
  EXPECT_EQ(pages.page(), c.page);
}

INSTANTIATE_TEST_SUITE_P(
    Arrows, ArrowTest,
    ::testing::Values(
        ArrowCase{0, 1, std::nullopt, true, std::nullopt, 1},  // empty page: nothing
        ArrowCase{0, 1, std::nullopt, false, std::nullopt, 1},
        ArrowCase{25, 1, std::nullopt, true, 0, 1},
        ArrowCase{25, 1, 3, true, 4, 1},
        ArrowCase{25, 1, 4, false, 3, 1},
        ArrowCase{25, 1, 9, true, 0, 2},                       // tenth row: next page, first row
        ArrowCase{25, 2, 0, false, 9, 1},                      // first row: previous page, tenth row
        ArrowCase{25, 1, 0, false, std::nullopt, 1},           // no previous page
        ArrowCase{25, 3, 4, true, std::nullopt, 3},            // last row of a short page
        ArrowCase{30, 3, 9, true, std::nullopt, 3}));          // last row of the last full page

}  // namespace
}  // namespace quillmar::kiosk
