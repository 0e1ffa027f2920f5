// The stage-name list: parsing the server's reply, fetching it from a
// loopback server (also in many pieces), and the picker's pages of eight.
#include "kiosk/profiles/performer_names.h"

#include <gtest/gtest.h>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/http/testing/off_gui_call.h"

namespace quillmar::kiosk {
namespace {

using testing::CallOffGuiThread;
using testing::HttpStub;
using testing::StubReply;

// Keeps only the display names, so each case compares plain strings and leaves the upper-case key
// aside.
std::vector<std::string> Names(const std::vector<PerformerName>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n.name);
  return out;
}

// The call runs on a thread of its own, as the runner does it.
TEST(PerformerNamesTest, ParsesItems) {
  struct Case {
    const char* what;
    std::string reply;
    std::vector<std::string> names;
  };
  // Expected lists are in sorted order, so the empty pair from "[]" comes first; a caret inside a
  // pair comes back as "]", so "[b^c]" yields "b]c".
  const Case cases[] = {
      {"caret, empty pair", "[a][b^c][]", {"", "a", "b]c"}},
      {"order ignores case, equal names keep their order", "[bob][Alice][ALICE][alice]",
       {"Alice", "ALICE", "alice", "bob"}},
      {"blanks kept, nothing decoded, text outside ignored", "<b>x</b>[ Mary+Jo %26 ]tail[open",
       {" Mary+Jo %26 "}},
      {"cut to 80", "[" + std::string(90, 'n') + "]", {std::string(80, 'n')}},
      {"no closing bracket", "[abc", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(ParsePerformerNames(c.reply)), c.names) << c.what;
  // The upper field is filled after the caret is replaced, so "[b^c]" gives "B]C".
  auto parsed = ParsePerformerNames("[b^c]");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].upper, "B]C");
}

TEST(PerformerNamesTest, FetchesThreeThousandNamesWholeAndInPieces) {
  std::string body = "<html><body><table width=300>";
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    // Numbers run down from 2999 to 0, so the names arrive in reverse order and only the parser's
    // sort puts them back.
    std::snprintf(name, sizeof name, "Performer %05d xyzab", 2999 - i);  // 20 characters
    body += "[" + std::string(name) + "]";
    // Inserting at the front reverses the loop's order, leaving "Performer 00000 xyzab" first, as
    // the sorted result must be.
    expected.insert(expected.begin(), name);
  }
  body += "</body></html>";
  // The same body must give the same list whether the stub sends it whole or in many small pieces.
  for (auto kind : {StubReply::Kind::Whole, StubReply::Kind::Trickle}) {
    HttpStub stub;
    stub.Script({{kind, body}});
    PerformerNames got = ReadPerformerNames(CallOffGuiThread(PerformerNamesUrl(stub.base()), PerformerNamesOptions()));
    EXPECT_EQ(got.status, kHttpOk);
    EXPECT_EQ(Names(got.names), expected);
    ASSERT_EQ(stub.targets().size(), 1u);
    EXPECT_EQ(stub.targets()[0], "/checkusername.html?Action=GetNames");
  }
}

TEST(PerformerNamesTest, FailuresAndRepliesWithoutAList) {
  HttpStub stub;
  // The two scripted replies are used in turn: the cut-off one gives kHttpFailed, and the second,
  // with no bracketed pair, gives kHttpNoMarker and no names.
  stub.Script({{StubReply::Kind::CutOff, "[a][b]"}, {StubReply::Kind::Whole, "<html>no accounts</html>"}});
  EXPECT_EQ(ReadPerformerNames(CallOffGuiThread(PerformerNamesUrl(stub.base()), PerformerNamesOptions())).status, kHttpFailed);
  PerformerNames none = ReadPerformerNames(CallOffGuiThread(PerformerNamesUrl(stub.base()), PerformerNamesOptions()));
  EXPECT_EQ(none.status, kHttpNoMarker);
  EXPECT_TRUE(none.names.empty());
  // Nobody listens on the discard port of loopback.
  EXPECT_EQ(ReadPerformerNames(CallOffGuiThread(PerformerNamesUrl("http://127.0.0.1:9"), PerformerNamesOptions())).status, kHttpFailed);
}

// The names "N00" ... of `count` accounts.
std::vector<PerformerName> Numbered(int count) {
  std::vector<PerformerName> names;
  for (int i = 0; i < count; ++i) {
    // Indices below ten get "N0", so every name has two digits and sorted order matches the index:
    // N00 to N09, then N10. The names are already upper case, so name and upper are the same.
    std::string n = (i < 10 ? "N0" : "N") + std::to_string(i);
    names.push_back({n, n});
  }
  return names;
}

TEST(NamePagesTest, PagesOfEight) {
  struct Case {
    int names;
    std::vector<int> rows;  // rows of each page that Down shows
  };
  // With 17 names the pages hold 8, 8 and 1; with no names a single empty page is still shown and
  // counts as the last.
  for (const Case& c : {Case{16, {8, 8}}, Case{17, {8, 8, 1}}, Case{3, {3}}, Case{0, {0}}}) {
    auto names = Numbered(c.names);
    NamePages pages(&names);
    pages.FindStartName("");
    for (std::size_t p = 0; p < c.rows.size(); ++p) {
      if (p == 0) {
        ASSERT_TRUE(pages.ShowPage(true));
      } else {
        ASSERT_TRUE(pages.ShowPage(true)) << c.names << " page " << p;
      }
      EXPECT_EQ(pages.page(), static_cast<int>(p));
      EXPECT_EQ(pages.rows(), c.rows[p]) << c.names << " page " << p;
    }
    EXPECT_TRUE(pages.last_page());
    // Down on the last page shows nothing new, and Up then shows the page
    // before it.
    EXPECT_FALSE(pages.ShowPage(true));
    EXPECT_EQ(pages.page(), static_cast<int>(c.rows.size()) - 1);
    if (c.rows.size() > 1) {
      ASSERT_TRUE(pages.ShowPage(false));
      EXPECT_EQ(pages.page(), static_cast<int>(c.rows.size()) - 2);
    }
    while (pages.ShowPage(false)) {
    }
    EXPECT_EQ(pages.page(), 0);
    EXPECT_FALSE(pages.ShowPage(false));
  }
}

TEST(NamePagesTest, StartTextAndLetters) {
  std::vector<PerformerName> names;
  for (const char* n : {"Abe", "Al", "Ann", "Bea", "Bob", "Carl", "Cy", "Dee", "Dot", "Eve", "Fay", "Gus",
                        "Hal", "Ida", "Jo", "Kim", "Lou", "Max"}) {
    names.push_back({n, std::string(n)});
    // The cast to unsigned char keeps toupper's argument in range for any byte.
    for (char& ch : names.back().upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  struct Case {
    const char* start;
    int page;
    std::size_t first;
  };
  // Start text matches a name's beginning without regard to case, so "b" lands on page 0 at "Bea"
  // and "eve" on page 1. Trailing blanks still find "Ida". Text that starts no name ("zed", "Jox")
  // falls to the last page at index 16.
  const Case cases[] = {
      {"", 0, 0},    {"a", 0, 0},     {"b", 0, 0},  {"eve", 1, 8}, {"IDA  ", 1, 8},
      {"m", 2, 16},  {"zed", 2, 16},  {"Jo", 1, 8}, {"Jox", 2, 16},
  };
  // Running past the last page first shows that FindStartName sets the position afresh, whatever
  // page was shown before.
  auto move_around = [](NamePages& p) {
    p.ShowPage(true);
    p.ShowPage(true);
    p.ShowPage(true);  // after the last page was reached
  };
  for (const Case& c : cases) {
    NamePages pages(&names);
    move_around(pages);
    pages.FindStartName(c.start);
    ASSERT_TRUE(pages.ShowPage(true)) << c.start;
    EXPECT_EQ(pages.page(), c.page) << c.start;
    EXPECT_EQ(pages.first(), c.first) << c.start;
  }
}

}  // namespace
}  // namespace quillmar::kiosk
