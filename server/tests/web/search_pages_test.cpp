// The phone results page and the desktop list: what they write around the
// search engine's rows, with every value from the request, the song list
// and the settings escaped.
#include <regex>
#include <string>
#include <vector>

#include "platform/web/testing/http_client.h"
#include "server/pages/search_blocks.h"
#include "server/songlist/tests/test_songs.h"
#include "server/tests/web/web_fixture.h"

namespace quillmar::server {
namespace {

using songlist::testing::SongSpec;

// Builds on the web fixture so each test can publish its own song list and change the settings.
// TearDown puts back the settings copied in SetUp, an empty song list and the engine search, so no
// test's pages see what an earlier test published.
class SearchPagesTest : public testing::WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    // Copied after the base SetUp, so what TearDown restores is the settings each test starts
    // from.
    saved_ = *CurrentSettings();
  }
  void TearDown() override {
    PublishSettings(saved_);
    songlist::PublishSongList(songlist::SongList::Empty());
    // SameHtmlAsThePlainScan switches to the reference scan; a test that stops partway through
    // would otherwise leave the next one on the wrong search.
    UsePageSearch(PageSearch::kEngine);
    WebFixture::TearDown();
  }

  // Each call replaces the whole song list. Every spec becomes a queue entry through
  // songlist::testing::Song, and the list is built with an empty second argument.
  static void Use(const std::vector<SongSpec>& specs) {
    std::vector<songlist::SongListQueueEntry> entries;
    for (const auto& s : specs) entries.push_back(songlist::testing::Song(s));
    songlist::PublishSongList(songlist::CreateSongList(std::move(entries), {}));
  }
  // Only the reply body is returned. `headers` holds extra header lines, each ending in CR LF, and
  // goes to the fixture's Get as it stands.
  std::string Page(const std::string& target, const std::string& headers = "") {
    return web::testing::ReplyBody(Run(Get(target, headers)));
  }
  // A posted form: values too long for the request line.
  std::string Post(const std::string& target, const std::string& form) {
    // Content-Length counts the bytes of `form`, which follows the blank line unchanged, so a
    // server that reads exactly that length gets the whole form.
    return web::testing::ReplyBody(
        Run("POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
  }
  // The cookie of a web session in which `name` is logged in.
  std::string LoggedIn(std::string_view name) {
    // The returned text is a complete header line ending in CR LF, ready to pass as the `headers`
    // of Page.
    std::string id = site_.server().sessions().Create();
    site_.server().sessions().Set(id, "LoginName", name);
    return "Cookie: SessionID=" + id + "\r\n";
  }

  ServerSettings saved_;
};

// Collects capture group 1 of each match, left to right, without overlap. A pattern with no group
// yields empty strings, one per match.
std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}
// The listed titles of a phone page, in order.
std::vector<std::string> PhoneTitles(const std::string& page) { return All(page, "<big>(.*?)</big>"); }
// The listed titles of a desktop page, in order.
std::vector<std::string> DesktopTitles(const std::string& page) {
  // The lazy `.*?` stops at the first `">`, so a whole value is taken only while its quotes are
  // escaped.
  return All(page, "name=\"Title\" value=\"(.*?)\">");
}
// "Page" and whether the button is enabled, of "Previous" or "Next".
std::string Paging(const std::string& page, const std::string& button) {
  std::smatch m;
  // The single character on each side of the number accepts either quote style. Group 2 is the
  // page number and group 3 the disabled mark. For example, `name="Page" value="2"><input
  // type="submit" value="Next" disabled>` gives "2 disabled". `button` goes into the pattern as it
  // stands, so it must hold no regex symbols.
  std::regex re("name=\"Page\" value=(.)(-?[0-9]+).><input type=\"submit\" value=\"" + button +
                "\"( disabled)?>");
  // regex_search takes the first matching form. "missing" tells an absent button apart from an
  // enabled or disabled one.
  if (!std::regex_search(page, m, re)) return "missing";
  return m[2].str() + (m[3].matched ? " disabled" : " enabled");
}
bool Has(const std::string& page, std::string_view text) { return page.find(text) != std::string::npos; }

// The line the phone frame writes first in the page body.
const std::string kViewport = "<meta name=\"viewport\" content=\"width=device-width,user-scalable=no\" />\r\n";
// The three hint rows both pages write instead of results when there is nothing to search for.
const std::string kHints =
    "<tr><td align=\"center\">Enter Your Search Text Above and Click the \"SEARCH\" Button</td></tr>\r\n"
    "<tr><td align=\"center\">You may narrow your Search Results by utilizing these hints...</td></tr>\r\n"
    "<tr><td align=\"center\">Surround your Keywords with QUOTES (\") to search for complete "
    "phrases!</td></tr>\r\n";

// "Other" does not match "angel", so both Angel rows fit on page 1 and Next points at page 2,
// disabled.
TEST_F(SearchPagesTest, PhonePageLayout) {
  Use({{.title = "Angel", .artist = "The Band", .brand = "SC", .number = 12},
       {.title = "Angel", .artist = "Orv Artist", .brand = "CB", .number = 1, .locked = 1,
        .disc = "ORV123"},
       {.title = "Other", .artist = "Nobody", .number = 3}});
  // The warning text becomes the string that checkForm passes to window.confirm.
  UpdateSettings([](ServerSettings& s) { PutField(s.ORVWARNINGTEXT, "Locked!"); });
  std::string page = Page("/search.htm?SearchText=angel&Page=1");

  // Head: the no-cache lines after the style and script links.
  EXPECT_TRUE(Has(page,
                  "<script type=\"text/javascript\" src=\"scripts/all.js\"></script>\r\n"
                  "<meta http-equiv=\"Expires\" CONTENT=\"-1\">\r\n"
                  "<meta http-equiv=\"Cache-Control\" CONTENT=\"no-cache\">\r\n"
                  "<meta http-equiv=\"Pragma\" CONTENT=\"no-cache\">\r\n"
                  "</head>\r\n"));
  // 27 is the length of the PageBodyDiv line including its CR LF, so `part` points just after it.
  std::size_t part = page.find("<div class=\"PageBodyDiv\">\r\n") + 27;
  EXPECT_EQ(page.substr(part, kViewport.size()), kViewport) << "the phone frame opens the part";
  EXPECT_TRUE(Has(page,
                  "</table>\r\n"
                  "<script type=\"text/javascript\">\r\n"
                  "function checkForm() {\r\n"
                  "if (!window.confirm(\"Locked!\"))\r\n"
                  "return(false);\r\n"
                  "}\r\n"
                  "</script>\r\n"
                  "<table width=100%>\r\n"));
  EXPECT_FALSE(Has(page, "View Your History")) << "no login required";
  EXPECT_TRUE(Has(page, "<input type=\"text\" name=\"SearchText\" size=\"30\" value=\"\""));
  // The sort forms quote SearchText in single quotes and carry the current page. The paging forms
  // below use double quotes.
  EXPECT_TRUE(Has(page,
                  "<td>Sort By:</td>\r\n"
                  "<td><form method=\"get\" action=\"search.htm\"><input type=\"hidden\" name=\"sortfield\" "
                  "value=\"0\"><input type=\"hidden\" name=\"SearchText\" value='angel'><input "
                  "type=\"hidden\" name=\"Page\" value=\"1\"><input type=\"submit\" value=\"Title\">"));
  EXPECT_TRUE(Has(page,
                  "<div id=\"autoCloseDiv\" style=\"display:none\">\r\n"
                  "<center>Inactivity warning!<br>This window will autoclose in 15 seconds unless you "
                  "hit 'Cancel.'<br>\r\n"));
  EXPECT_TRUE(Has(page, "<table width=100% id=\"SongListBrowseControl_tbl\">\r\n"
                        "<tr><th width=\"100%\" align=\"left\">Title/Artist</th><th width=\"1%\"></th>"
                        "<th width=\"1%\">Brand</th><th width=\"1%\"></th></tr>\r\n"));
  // The plain song, then the locked selection with its padlock and warning.
  EXPECT_TRUE(Has(page,
                  "<tr><td width=\"100%\"><big>Angel</big><br><small><i>Orv Artist</i></small></td>\r\n"
                  "<td width=\"1%\"><img border=\"0\" src=\"/images/padlock.gif\"></td>\r\n"
                  "<td width=\"1%\">CB</td>\r\n"
                  "<td width=\"1%\"><form name=\"form1\" method=\"get\" action=\"request.htm\" "
                  "onSubmit=\"return checkForm()\">\r\n"
                  "<input type=\"hidden\" name=\"ORV\" value=\"1\">\r\n"
                  "<input type=\"hidden\" name=\"SongNumber\" id=\"S1\" value=\"1\">\r\n"
                  "<input type=\"hidden\" name=\"Title\" value=\"Angel\">\r\n"
                  "<input type=\"hidden\" name=\"Artist\" value=\"Orv Artist\">\r\n"
                  "<input type=\"hidden\" name=\"UnqDiskID\" value=\"ORV123\">\r\n"
                  "<input type=\"submit\" value=\"Select\" name=\"B1\"></form></td></tr>\r\n"
                  "<tr><td width=\"100%\"><big>Angel</big><br><small><i>The Band</i></small></td>\r\n"
                  "<td width=\"1%\"></td>\r\n"
                  "<td width=\"1%\">SC</td>\r\n"
                  "<td width=\"1%\"><form name=\"form2\" method=\"get\" action=\"request.htm\">\r\n"
                  "<input type=\"hidden\" name=\"ORV\" value=\"0\">\r\n"
                  "<input type=\"hidden\" name=\"SongNumber\" id=\"S2\" value=\"12\">\r\n"))
      << page;
  // On page 1, Previous carries page 0 and is disabled.
  EXPECT_TRUE(Has(page,
                  "</table>\r\n<table width=100%>\r\n<tr>\r\n"
                  "<td align=\"center\"><form method=\"get\" action=\"search.htm\"><input type=\"hidden\" "
                  "name=\"sortfield\" value=\"\"><input type=\"hidden\" name=\"SearchText\" "
                  "value=\"angel\"><input type=\"hidden\" name=\"Page\" value=\"0\"><input "
                  "type=\"submit\" value=\"Previous\" disabled></form></td>\r\n"));
  EXPECT_EQ(Paging(page, "Next"), "2 disabled");
  EXPECT_TRUE(page.ends_with("</table>\r\n\r\n\r\n<script>bodyOnLoad();</script>\r\n"
                             "</div></body>\r\n</html>\r\n"));
}

TEST_F(SearchPagesTest, HintsInsteadOfResults) {
  Use({{.title = "Angel", .artist = "A"}});
  // Each query gives the hints: no query, an empty text, literal pluses (%2B) and pluses that
  // decode to spaces, the last one together with a page number.
  for (std::string query : {"", "?SearchText=", "?SearchText=%2B%2B%2B", "?SearchText=+++&Page=3"}) {
    std::string phone = Page("/search.htm" + query);
    EXPECT_TRUE(Has(phone, "<table width=100%>\r\n" + kHints + "</table>\r\n")) << query;
    EXPECT_FALSE(Has(phone, "SongListBrowseControl_tbl")) << query;
    EXPECT_FALSE(Has(phone, "autoCloseDiv")) << query;
    EXPECT_TRUE(Has(phone, "function checkForm()")) << "the script comes before the search: " << query;
    std::string desktop = Page("/search2.htm" + query);
    EXPECT_TRUE(Has(desktop, "<table class=\"sortable\">\r\n" + kHints + "</table>\r\n")) << query;
    EXPECT_FALSE(Has(desktop, "SongListBrowseControl_tbl")) << query;
  }
}

// Titles run "Song Aa" to "Song Dw". With 101 songs, phone pages of 30 end with an 11-row page 4
// and desktop pages of 100 leave one song for page 2.
TEST_F(SearchPagesTest, PagesOfThirtyAndOfAHundred) {
  std::vector<std::string> titles;
  for (int i = 0; i < 101; ++i) titles.push_back("Song " + std::string(1, char('A' + i / 26)) + char('a' + i % 26));
  std::vector<SongSpec> specs;
  for (const auto& t : titles) specs.push_back({.title = t, .artist = "X"});
  Use(specs);
  auto slice = [&](std::size_t from, std::size_t n) {
    // The end is clamped to the list's size. `from` must not pass it.
    return std::vector<std::string>(titles.begin() + from, titles.begin() + std::min(titles.size(), from + n));
  };

  struct Case {
    std::string query;
    std::vector<std::string> titles;
    std::string previous, next;
  } phone[] = {
      {"", slice(0, 30), "0 disabled", "2 enabled"},
      {"&Page=0", slice(0, 30), "0 disabled", "2 enabled"},
      {"&Page=abc", slice(0, 30), "0 disabled", "2 enabled"},
      {"&Page=2&sortfield=1", slice(30, 30), "1 enabled", "3 enabled"},
      {"&Page=4", slice(90, 30), "3 enabled", "5 disabled"},
      {"&Page=5", {}, "4 enabled", "6 disabled"},
      {"&Page=-2", {}, "-3 disabled", "-1 enabled"},
      {"&Page=99999999999999999999999", {}, "9223372036854775806 enabled", "9223372036854775807 disabled"},
      {"&Page=-99999999999999999999999", {}, "-9223372036854775808 disabled", "-9223372036854775807 enabled"},
  };
  for (const auto& c : phone) {
    std::string page = Page("/search.htm?SearchText=song" + c.query);
    EXPECT_EQ(PhoneTitles(page), c.titles) << c.query;
    EXPECT_EQ(Paging(page, "Previous"), c.previous) << c.query;
    EXPECT_EQ(Paging(page, "Next"), c.next) << c.query;
    EXPECT_TRUE(page.ends_with("</html>\r\n")) << c.query;
  }
  Case desktop[] = {
      {"", slice(0, 100), "0 disabled", "2 enabled"},
      {"&Page=2", slice(100, 100), "1 enabled", "3 disabled"},
  };
  for (const auto& c : desktop) {
    std::string page = Page("/search2.htm?SearchText=song" + c.query);
    EXPECT_EQ(DesktopTitles(page), c.titles) << c.query;
    EXPECT_EQ(Paging(page, "Previous"), c.previous) << c.query;
    EXPECT_EQ(Paging(page, "Next"), c.next) << c.query;
    EXPECT_TRUE(page.ends_with("</html>\r\n")) << c.query;
  }
}

TEST_F(SearchPagesTest, OperatorSettingsOnThePhoneOnly) {
  // ELIMDUPS keeps only one of the two Angel/Band spellings, the one with preference 1. The
  // exclusion list is trimmed, matched without regard to case, and its empty entries add nothing.
  // "Angel Ki" by "ds Club" is dropped as well, although neither field alone holds KIDS.
  Use({{.title = "Angel", .artist = "Band", .brand = "ZZ", .pref = 100},
       {.title = "ANGEL", .artist = "band", .brand = "SC", .pref = 1},
       {.title = "Angel Kids", .artist = "Choir", .brand = "CB"},
       {.title = "Angel Ki", .artist = "ds Club", .brand = "CB"}});
  UpdateSettings([](ServerSettings& s) {
    s.ELIMDUPS = 1;
    PutField(s.EXCLUDESTRING, " KIDS ;;");
    s.DONTSHOWBRANDS = 1;
  });

  for (std::string sort : {"0", "1"}) {
    std::string phone = Page("/search.htm?SearchText=angel&sortfield=" + sort);
    EXPECT_EQ(PhoneTitles(phone), std::vector<std::string>{"ANGEL"}) << "preferred brand kept, kids out";
    EXPECT_TRUE(Has(phone, "<th width=\"1%\"></th><th width=\"1%\"></th>")) << "no \"Brand\" heading";
    EXPECT_FALSE(Has(phone, ">SC<")) << "brand hidden";
  }
  // The desktop list applies none of the three settings: all four rows appear, with their brands
  // and the Brand heading.
  std::string desktop = Page("/search2.htm?SearchText=angel");
  EXPECT_EQ(DesktopTitles(desktop), (std::vector<std::string>{"Angel", "ANGEL", "Angel Ki", "Angel Kids"}));
  EXPECT_TRUE(Has(desktop, "<td>ZZ</td>"));
  EXPECT_TRUE(Has(desktop, "<th>Brand</th>"));
}

TEST_F(SearchPagesTest, LockedSelectionWithoutWarningText) {
  Use({{.title = "Angel", .artist = "A", .locked = 1, .disc = "D1"}});
  std::string page = Page("/search.htm?SearchText=angel");
  EXPECT_TRUE(Has(page, "src=\"/images/padlock.gif\""));
  // With an empty warning text, the form gets no onSubmit.
  EXPECT_TRUE(Has(page, "<form name=\"form1\" method=\"get\" action=\"request.htm\">"))
      << "no confirmation without a warning text";
  EXPECT_TRUE(Has(page, "if (!window.confirm(\"\"))")) << "the script is written all the same";
}

TEST_F(SearchPagesTest, LoginGuard) {
  Use({{.title = "Angel", .artist = "A"}});
  UpdateSettings([](ServerSettings& s) { s.LOGINREQUIRED = 1; });
  std::string refused = Page("/search.htm?SearchText=angel");
  // `part` starts after the PageBodyDiv line and `end` sits at the blank line before bodyOnLoad,
  // so the guard must be the last thing in the page's own part.
  std::size_t part = refused.find("<div class=\"PageBodyDiv\">\r\n") + 27;
  std::size_t end = refused.find("\r\n\r\n<script>bodyOnLoad();");
  std::string guard =
      "<script type=\"text/javascript\">\r\n<!--\r\nwindow.location = \"index.htm?mode=logout\"\r\n"
      "//-->\r\n</script>\r\n";
  EXPECT_TRUE(refused.substr(part, end - part).ends_with("</table>\r\n" + guard)) << refused;
  EXPECT_FALSE(Has(refused, "checkForm"));

  std::string page = Page("/search.htm?SearchText=angel", LoggedIn("Mary"));
  EXPECT_FALSE(Has(page, guard));
  EXPECT_TRUE(Has(page, "<form method=\"get\" action=\"history.htm\"><input type=\"submit\" "
                        "value=\"View Your History\"></form>"));
  EXPECT_EQ(PhoneTitles(page), std::vector<std::string>{"Angel"});
  // A name made only of spaces counts as no login, and the guard is written.
  EXPECT_TRUE(Has(Page("/search.htm?SearchText=angel", LoggedIn("   ")), guard)) << "a blank name is nobody";
}

TEST_F(SearchPagesTest, ValuesAreEscapedWhereTheyAreWritten) {
  Use({{.title = "'\"><script>alert(1)</script>", .artist = "O'Brien & <u>", .brand = "<>",
        .locked = 1, .disc = "\"d'"}});
  UpdateSettings([](ServerSettings& s) {
    // The CR LF in the warning comes out as a single \n escape inside the script string, and the
    // angle brackets become \x3C and \x3E.
    PutField(s.ORVWARNINGTEXT, "Sure?\"\r\n</script><script>alert(2)//");
  });
  const std::string text = "'%22%3E%3Cscript%3Ealert(";  // '"><script>alert(
  const std::string echoed = "&#39;&quot;&gt;&lt;script&gt;alert(";
  // The sort field is echoed into the paging forms too, escaped the same way as the text.
  std::string page = Page("/search.htm?SearchText=" + text + "&sortfield=%22%3E%3Cu%3E");
  EXPECT_FALSE(Has(page, "<script>alert")) << page;
  EXPECT_FALSE(Has(page, "<u>")) << page;
  EXPECT_TRUE(Has(page, "<big>" + echoed + "1)&lt;/script&gt;</big>")) << page;
  EXPECT_TRUE(Has(page, "name=\"Title\" value=\"" + echoed + "1)&lt;/script&gt;\""));
  EXPECT_TRUE(Has(page, "<i>O&#39;Brien &amp; &lt;u&gt;</i>"));
  EXPECT_TRUE(Has(page, "<td width=\"1%\">&lt;&gt;</td>"));
  EXPECT_TRUE(Has(page, "name=\"UnqDiskID\" value=\"&quot;d&#39;\""));
  EXPECT_TRUE(Has(page, "name=\"SearchText\" value='" + echoed + "'")) << "sort forms";
  EXPECT_TRUE(Has(page, "name=\"SearchText\" value=\"" + echoed + "\"")) << "paging forms";
  EXPECT_TRUE(Has(page, "name=\"sortfield\" value=\"&quot;&gt;&lt;u&gt;\""));
  EXPECT_TRUE(Has(page, "if (!window.confirm(\"Sure?\\\"\\n\\x3C/script\\x3E\\x3Cscript\\x3Ealert(2)//\"))\r\n"))
      << "a warning on two lines stays one string with its line break";

  std::string desktop = Page("/search2.htm?SearchText=" + text);
  EXPECT_FALSE(Has(desktop, "<script>alert")) << desktop;
  EXPECT_TRUE(Has(desktop, "<td>" + echoed + "1)&lt;/script&gt;</td>"));
  EXPECT_TRUE(Has(desktop, "size=\"40\" value='" + echoed + "'")) << "the display text";
  EXPECT_TRUE(Has(desktop, "name=\"SearchText\" value='" + echoed + "'><input type=\"hidden\" name=\"Page\" value=\"2\""))
      << "paging forms";
}

TEST_F(SearchPagesTest, LongPagesArriveWhole) {
  // Thirty rows of 40 characters that each grow fivefold when escaped: far
  // more than one output buffer.
  std::vector<SongSpec> specs;
  std::vector<std::string> texts;
  // Each title is a letter, a digit and 38 '&', so the titles are unique and each '&' grows to
  // five characters once escaped. The 31st song spills onto page 2.
  for (int i = 0; i < 31; ++i) texts.push_back(std::string(1, char('a' + i % 26)) + std::to_string(i / 26) + std::string(38, '&'));
  for (const auto& t : texts) specs.push_back({.title = t, .artist = std::string(40, '"'), .locked = 1, .disc = std::string(15, '<')});
  Use(specs);
  std::string page = Page("/search.htm?SearchText=%26%26%26");
  // More than two buffers' worth, so the page is written across several buffer flushes.
  EXPECT_GT(page.size(), 2 * OutputBuffer::kSize);
  EXPECT_EQ(PhoneTitles(page).size(), 30u);
  // The outer group captures the whole attribute, so each match counts one disc value escaped
  // whole.
  EXPECT_EQ(All(page, "(name=\"UnqDiskID\" value=\"(&lt;){15}\")").size(), 30u);
  EXPECT_EQ(Paging(page, "Next"), "2 enabled");
  EXPECT_TRUE(page.ends_with("</html>\r\n"));

  // A search text far past its 256 characters gives an ordinary page.
  std::string huge(10000, 'x');
  // The 500-digit page number is past any integer range as well, and the page still ends normally.
  page = Post("/search.htm", "SearchText=" + huge + "&Page=" + std::string(500, '9'));
  // The phone page keeps 256 characters of the search text, and the desktop's display box below
  // keeps 128.
  EXPECT_TRUE(Has(page, "value='" + std::string(256, 'x') + "'"));
  EXPECT_FALSE(Has(page, std::string(257, 'x')));
  EXPECT_TRUE(page.ends_with("</html>\r\n"));
  page = Post("/search2.htm", "SearchText=" + huge);
  EXPECT_TRUE(Has(page, "size=\"40\" value='" + std::string(128, 'x') + "'"));
  EXPECT_TRUE(page.ends_with("</html>\r\n"));
}

TEST_F(SearchPagesTest, SameHtmlAsThePlainScan) {
  std::vector<SongSpec> specs;
  std::vector<std::string> texts;
  const char* words[] = {"love", "Me", "tender", "the", "kids", "rock", "caf\xe9", "\"q\"", "you"};
  for (int i = 0; i < 400; ++i) {
    // Word pairs repeat every 9 songs and the number every 13, so a title recurs every 117 songs
    // and ELIMDUPS has duplicates to drop.
    texts.push_back(std::string(words[i % 9]) + " " + words[(i * 7) % 9] + " " + std::to_string(i % 13));
  }
  for (int i = 0; i < 400; ++i) {
    // CB songs, every third one, get preference 100 and SC songs get 1, and every 11th song is
    // locked, so the settings and the padlock are exercised in both paths.
    specs.push_back({.title = texts[i], .artist = texts[(i * 3) % 400], .brand = i % 3 ? "SC" : "CB",
                     .pref = static_cast<std::int16_t>(i % 3 ? 1 : 100), .number = i,
                     .locked = static_cast<std::uint8_t>(i % 11 == 0)});
  }
  Use(specs);
  UpdateSettings([](ServerSettings& s) {
    s.ELIMDUPS = 1;
    PutField(s.EXCLUDESTRING, "kids;");
  });
  const std::string queries[] = {"love+me", "love", "%22love+me%22+1", "rock&sortfield=1&Page=2",
                                 "e&Page=3", "CAF%C9+you&sortfield=1", "%22q%22", "nothing"};
  for (const auto& q : queries) {
    // The search mode is set before each fetch, so the two replies differ only in the path that
    // found the rows and must match byte for byte.
    for (std::string page : {"/search.htm?SearchText=", "/search2.htm?SearchText="}) {
      UsePageSearch(PageSearch::kEngine);
      std::string engine = Page(page + q);
      UsePageSearch(PageSearch::kReferenceScan);
      std::string scan = Page(page + q);
      EXPECT_EQ(engine, scan) << page << q;
    }
  }
}

TEST_F(SearchPagesTest, AsynchronousRequestGetsNoRows) {
  Use({{.title = "Angel", .artist = "A"}});
  for (std::string target : {"/search.htm?SearchText=angel", "/search2.htm?SearchText=angel"}) {
    // A request marked as asynchronous gets neither song rows nor the AutoNumber1 table.
    std::string page = Page(target, "x-requested-with: XMLHttpRequest\r\n");
    EXPECT_FALSE(Has(page, "Angel")) << target;
    EXPECT_FALSE(Has(page, "AutoNumber1")) << target;
  }
}

}  // namespace
}  // namespace quillmar::server
