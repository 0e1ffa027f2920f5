/*
 * Drives the phone pages through a fixture browser that keeps its session across Open and Post
 * calls, testing index.htm, request.htm and history.htm with and without LOGINREQUIRED. Account,
 * song and history files are written first. A login succeeds only after this session has been
 * shown the login form. After that, pages behind the login show their content instead of the
 * kGuard script. Static helpers look for fixed markup in a body. The tests also cover escaping of
 * names and titles, cutting of long values, and history paging thirty rows at a time.
 */
#include "server/tests/web/account_pages_fixture.h"

namespace quillmar::server {
namespace {

class PhonePagesTest : public testing::AccountPagesFixture {
 protected:
  static bool Has(const std::string& body, std::string_view text) {
    return body.find(text) != std::string::npos;
  }
  // A page counts as the login form only when both the password input and the mobile-login notice
  // appear.
  static bool ShowsLoginForm(const std::string& body) {
    return Has(body, "<input type=\"password\" name=\"Password\"") &&
           Has(body, "You must already have a Profile Account to Login from a Mobile Device!");
  }
  // The search form is recognized by its GET form to search.htm together with the SearchText box.
  static bool ShowsSearchForm(const std::string& body) {
    return Has(body, "<form method=\"GET\" action=\"search.htm\">") &&
           Has(body, "<input type=\"text\" name=\"SearchText\"");
  }
  // Counts history rows by their Select buttons. at moves one past each match, so the next find
  // starts after it and the loop ends at npos.
  static int Rows(const std::string& body) {
    int n = 0;
    for (std::size_t at = 0; (at = body.find("value=\"Select\"", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

// A page sends this script when a login is required and the session has none; finding it means the
// page was refused.
constexpr std::string_view kGuard = "window.location = \"index.htm?mode=logout\"";

// Without LOGINREQUIRED, the home page shows the search form at once. Login values in the query,
// right or wrong, change nothing, and the history link never appears.
TEST_F(PhonePagesTest, WithoutLoginRequiredNobodyLogsIn) {
  WriteAccounts({{"Mary", "pw"}});
  auto browser = NewBrowser();
  for (std::string target : {"/index.htm", "/index.htm?Name=Mary&Password=pw", "/index.htm?Name=Nobody&Password=x"}) {
    std::string body = browser.Open(target);
    EXPECT_TRUE(ShowsSearchForm(body)) << target;
    EXPECT_FALSE(ShowsLoginForm(body)) << target;
    EXPECT_FALSE(Has(body, "View Your History")) << target;
    EXPECT_FALSE(Has(body, "USER NOT FOUND")) << target << ": the login values are not looked at";
    EXPECT_TRUE(Has(body, "Surround your Keywords with QUOTES (\") to search for complete phrases!"));
  }
  // The request page then asks for the name in a text box instead of using a logged-in name.
  std::string request = browser.Open("/request.htm?SongNumber=5&Title=Angel");
  EXPECT_FALSE(Has(request, kGuard));
  EXPECT_TRUE(Has(request, "Your Name: <input type=\"text\" name=\"Name\""));
}

TEST_F(PhonePagesTest, LoginAndLogout) {
  UpdateSettings([](ServerSettings& s) { s.LOGINREQUIRED = 1; });
  WriteAccounts({{"Mary Jo", "Secret"}, {"O'Brien", "pw"}, {"Shy", "pw", 1}});
  auto browser = NewBrowser();

  // Pages behind the login send the browser home first.
  std::string request = browser.Open("/request.htm?SongNumber=5&Title=Angel");
  EXPECT_TRUE(Has(request, kGuard));
  EXPECT_FALSE(Has(request, "AutoNumber1")) << "a refused request page holds only the script";

  // This open also shows the login form to the session, which every later login on it depends on.
  std::string body = browser.Open("/index.htm");
  EXPECT_TRUE(ShowsLoginForm(body));
  EXPECT_FALSE(ShowsSearchForm(body));

  body = browser.Open("/index.htm?Name=Mary+Jo&Password=wrong");
  EXPECT_TRUE(Has(body, "USER NOT FOUND"));
  EXPECT_TRUE(ShowsLoginForm(body));
  body = browser.Open("/index.htm?Name=Shy&Password=pw");
  EXPECT_TRUE(Has(body, "USER SUSPENDED"));
  EXPECT_TRUE(ShowsLoginForm(body));
  EXPECT_TRUE(Has(browser.Open("/request.htm"), kGuard)) << "still not logged in";

  // The login ignores letter case in both name and password, and the extra B1 value does no harm.
  body = browser.Open("/index.htm?Name=mary+JO&Password=secret&B1=Login");
  EXPECT_TRUE(ShowsSearchForm(body)) << body;
  EXPECT_TRUE(Has(body, "View Your History"));
  EXPECT_FALSE(Has(body, "USER NOT FOUND"));
  // The hidden Name field and the greeting carry "Mary Jo", not "mary JO" as it was typed.
  request = browser.Open("/request.htm?SongNumber=5&Title=Angel&Artist=The+Band");
  EXPECT_FALSE(Has(request, kGuard));
  EXPECT_TRUE(Has(request, "<input type=\"hidden\" name=\"Name\" value=\"Mary Jo\">"))
      << "the name is kept proper-cased";
  EXPECT_TRUE(Has(request, "Your are Mary Jo and you are requesting...<br><br>Angel<br>by...<br>The Band"));

  // Logged in, the home page does not look at the login values again.
  body = browser.Open("/index.htm?Name=Nobody&Password=x");
  EXPECT_TRUE(ShowsSearchForm(body));
  EXPECT_FALSE(Has(body, "USER NOT FOUND"));

  // mode=logout brings back the login form, and the guard returns on request.htm.
  body = browser.Open("/index.htm?mode=logout");
  EXPECT_TRUE(ShowsLoginForm(body));
  EXPECT_TRUE(Has(browser.Open("/request.htm"), kGuard));

  // %27 decodes to an apostrophe, which the request page writes as &#39; inside the attribute
  // value.
  body = browser.Open("/index.htm?Name=o%27brien&Password=PW");
  EXPECT_TRUE(ShowsSearchForm(body));
  EXPECT_TRUE(Has(browser.Open("/request.htm"), "name=\"Name\" value=\"O&#39;Brien\""));
}

TEST_F(PhonePagesTest, LoginOnlyFromAFormThisSessionWasShown) {
  UpdateSettings([](ServerSettings& s) { s.LOGINREQUIRED = 1; });
  WriteAccounts({{"Mary", "pw"}});
  auto browser = NewBrowser();
  // This is the first open of a session that has never been shown the form, so the login values
  // are ignored.
  std::string body = browser.Open("/index.htm?Name=Mary&Password=pw");
  EXPECT_TRUE(ShowsLoginForm(body)) << "a fresh session is refused silently";
  EXPECT_FALSE(Has(body, "USER NOT FOUND"));
  body = browser.Open("/index.htm?Name=Mary&Password=pw");
  EXPECT_TRUE(ShowsSearchForm(body)) << "the form has been shown now";
}

TEST_F(PhonePagesTest, ValuesAreWrittenAsText) {
  UpdateSettings([](ServerSettings& s) { s.LOGINREQUIRED = 1; });
  const std::string evil = "\"><script>alert(1)</script>";
  // A name with markup, as a file made elsewhere may hold it.
  WriteAccounts({{"<b>Bold</b> & \"Co\"", "pw"}});
  PublishSongs(1, 10);
  // The history record uses the account name in other letter case and carries evil as both title
  // and artist.
  WriteHistory({{"<B>Bold</B> & \"Co\"", 3, 1003, 0, evil, evil}});
  auto browser = NewBrowser();
  browser.Open("/index.htm");
  ASSERT_TRUE(ShowsSearchForm(browser.Open("/index.htm?Name=%3Cb%3EBold%3C%2Fb%3E+%26+%22Co%22&Password=pw")));

  // escaped_evil is evil as the pages must write it, with quote and angle brackets turned into
  // entities.
  const std::string escaped_evil = "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
  std::string request = browser.Open("/request.htm?SongNumber=1&Title=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E"
                                     "&Artist=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E"
                                     "&UnqDiskID=%22%3E%3Cscript%3E&ORV=0");
  std::string history = browser.Open("/history.htm");
  // Both pages must contain no raw markup from the account, query or history, and must contain the
  // escaped form.
  for (const std::string* body : {&request, &history}) {
    EXPECT_FALSE(Has(*body, "<script>alert")) << *body;
    EXPECT_FALSE(Has(*body, "<b>Bold")) << *body;
    EXPECT_TRUE(Has(*body, escaped_evil)) << *body;
    EXPECT_TRUE(Has(*body, "&lt;")) << *body;
  }
  EXPECT_TRUE(Has(request, "<input type=\"hidden\" name=\"UnqDiskID\" value=\"&quot;&gt;&lt;script&gt;\">"));
  // The greeting and the history heading must show the escaped account name, in exactly the letter
  // case given here.
  EXPECT_TRUE(Has(request, "Your are &lt;b&gt;bold&lt;/b&gt; &amp; &quot;co&quot; and you are requesting"));
  EXPECT_TRUE(Has(history, "&lt;b&gt;bold&lt;/b&gt; &amp; &quot;co&quot;'s Past Performances"));
}

TEST_F(PhonePagesTest, RequestForm) {
  // The leading '+' signs of Title decode to blanks that are dropped, giving "Love Me Tender".
  std::string body = NewBrowser().Open("/request.htm?SongNumber=1203&Title=++Love+Me+Tender&Artist=Elvis"
                                       "&UnqDiskID=SC1234-05&ORV=1");
  for (std::string_view text : {
           "<form name=\"requestform\" method=\"GET\" action=\"postrequest.htm\" "
           "onsubmit=\"return checkrequest(this);window.location.replace('postrequest.html')\">",
           "<input type=\"hidden\" name=\"SongNumber\" value=\"1203\">",
           "<input type=\"hidden\" name=\"Title\" value=\"Love Me Tender\">",
           "<input type=\"hidden\" name=\"Artist\" value=\"Elvis\">",
           "<input type=\"hidden\" name=\"UnqDiskID\" value=\"SC1234-05\">",
           "<input type=\"hidden\" name=\"ORV\" value=\"1\">",
           "<input type=\"button\" value=\"-\" name=\"B9\" onclick=\"KeyDown(this.form)\">",
           "<input type=\"button\" value=\"+\" name=\"B10\" onclick=\"KeyUp(this.form)\">",
           "<input type=\"text\" name=\"Key\" size=\"3\" maxlength=\"3\" value=\"0\" readonly>",
           "<input type=\"submit\" value=\"Send Request\" name=\"B7\"",
           "<script type=\"text/javascript\" src=\"scripts/request.js\"></script>",
       }) {
    EXPECT_TRUE(Has(body, text)) << text;
  }
  // Without values: empty fields and song number 0; long values are cut.
  body = NewBrowser().Open("/request.htm");
  EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"SongNumber\" value=\"0\">"));
  EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"Title\" value=\"\">"));
  // The long values are posted because a request line that long is refused before any page. Title
  // is cut to 60 characters, UnqDiskID to 20, and the page still ends with </html>.
  body = NewBrowser().Post("/request.htm", "Title=" + std::string(10000, 't') + "&Artist=" +
                                               std::string(10000, 'a') + "&UnqDiskID=" + std::string(10000, 'd'));
  EXPECT_TRUE(Has(body, "name=\"Title\" value=\"" + std::string(60, 't') + "\">"));
  EXPECT_TRUE(Has(body, "name=\"UnqDiskID\" value=\"" + std::string(20, 'd') + "\">"));
  EXPECT_TRUE(Has(body, "</html>"));
}

TEST_F(PhonePagesTest, HistoryPages) {
  // Mary has 31 records stored under "MARY" and matched regardless of letter case. Two further
  // records titled T000 must never appear on any page.
  UpdateSettings([](ServerSettings& s) { s.LOGINREQUIRED = 1; });
  WriteAccounts({{"Mary", "pw"}, {"Ann", "pw"}});
  PublishSongs(1, 100);
  std::vector<Performance> history;
  for (int i = 1; i <= 31; ++i) {
    char title[8];
    // "T%03d" gives four characters plus the terminator, for example "T007", which fits in eight.
    std::snprintf(title, sizeof title, "T%03d", i);
    history.push_back({"MARY", i, 1000 + i, 0, title, "Artist"});
  }
  history.push_back({"Mary", 40, 1, 0, "T000 replaced file", ""});  // neither listed nor counted
  history.push_back({"Mary", 500, 1500, 0, "T000 gone", ""});
  for (int i = 1; i <= 30; ++i) {
    // Titles and artists full of characters that grow fourfold when escaped.
    history.push_back({"Ann", i, 1000 + i, 0, std::string(40, '"'), std::string(40, '<')});
  }
  WriteHistory(history);

  auto mary = NewBrowser();
  mary.Open("/index.htm");
  ASSERT_TRUE(ShowsSearchForm(mary.Open("/index.htm?Name=mary&Password=pw")));
  // An empty, 0, 1 or non-numeric page gives rows 1 to 30, and page 2 gives the 31st row. Page 3
  // and any page too large to hold a number show no rows, with Previous only. Negative pages show
  // no rows, with Next only.
  struct Case {
    std::string query;
    int rows;
    std::string first_title;
    bool previous, next;
  } cases[] = {
      {"", 30, "T001", false, true},
      {"?Page=0", 30, "T001", false, true},
      {"?Page=1", 30, "T001", false, true},
      {"?Page=2", 1, "T031", true, false},
      {"?Page=3", 0, "", true, false},
      {"?Page=-5", 0, "", false, true},
      {"?Page=abc", 30, "T001", false, true},
      {"?Page=99999999999999999999", 0, "", true, false},
      {"?Page=-99999999999999999999", 0, "", false, true},
      {"Page=" + std::string(10000, '9'), 0, "", true, false},
      {"Page=-" + std::string(10000, '9'), 0, "", false, true},
  };
  for (const auto& c : cases) {
    // The longest values come as a posted form: a request line that long
    // is refused before any page.
    std::string body = c.query.starts_with("?") || c.query.empty() ? mary.Open("/history.htm" + c.query)
                                                                    : mary.Post("/history.htm", c.query);
    EXPECT_EQ(Rows(body), c.rows) << c.query;
    EXPECT_TRUE(Has(body, "Mary's Past Performances")) << c.query;
    if (!c.first_title.empty()) {
      // The first title must appear before form1, which places it in the first row.
      EXPECT_LT(body.find(c.first_title), body.find("name=\"form1\"")) << c.query;
    }
    EXPECT_EQ(Has(body, "value=\"Previous\">"), c.previous) << c.query;
    EXPECT_EQ(Has(body, "value=\"Next\">"), c.next) << c.query;
    EXPECT_TRUE(Has(body, "</table>\r\n")) << c.query;
    EXPECT_FALSE(Has(body, "T000")) << c.query;
  }
  // Next on the first page carries Page=2. The first row's form0 passes song 1, T001 and Artist on
  // to request.htm.
  std::string first = mary.Open("/history.htm");
  EXPECT_TRUE(Has(first, "<input type=\"hidden\" name=\"Page\" value=\"2\"><input type=\"submit\" value=\"Next\">"));
  EXPECT_TRUE(Has(first, "<form name=\"form0\" method=\"GET\" action=\"request.htm\">"
                         "<input type=\"hidden\" name=\"SongNumber\" value=\"1\">"
                         "<input type=\"hidden\" name=\"Title\" value=\"T001\">"
                         "<input type=\"hidden\" name=\"Artist\" value=\"Artist\">"));

  // Exactly 30 songs of long escaped texts: all of them, the paging
  // buttons included, with "Next" disabled.
  auto ann = NewBrowser();
  ann.Open("/index.htm");
  ASSERT_TRUE(ShowsSearchForm(ann.Open("/index.htm?Name=Ann&Password=pw")));
  std::string body = ann.Open("/history.htm");
  // All thirty escaped rows fit, Next is disabled, and the last form is form29 because forms count
  // from 0.
  EXPECT_EQ(Rows(body), 30);
  EXPECT_TRUE(Has(body, "value=\"Next\" disabled>"));
  EXPECT_TRUE(Has(body, "name=\"form29\""));
  EXPECT_TRUE(Has(body, "</html>"));
}

TEST_F(PhonePagesTest, HistoryInTitleOrderWhateverTheFileOrder) {
  UpdateSettings([](ServerSettings& s) { s.LOGINREQUIRED = 1; });
  WriteAccounts({{"Mary", "pw"}});
  PublishSongs(1, 10);
  // Written out of title order: the page lists by title (letter case
  // ignored), then by date.
  WriteHistory({
      {"Mary", 3, 1003, 0, "Cecilia", "", DayNumber(2026, 5, 1)},
      {"Mary", 1, 1001, 0, "Angie", "", DayNumber(2026, 9, 1)},
      {"Mary", 4, 1004, 0, "bette", "", DayNumber(2026, 1, 1)},
      {"Mary", 2, 1002, 0, "Angie", "", DayNumber(2026, 7, 1)},
  });
  auto mary = NewBrowser();
  mary.Open("/index.htm");
  ASSERT_TRUE(ShowsSearchForm(mary.Open("/index.htm?Name=Mary&Password=pw")));
  // Titles are compared regardless of letter case, and the two Angie records are ordered by date:
  // song 2 from July before song 1 from September, then bette as song 4 and Cecilia as song 3.
  std::string body = mary.Open("/history.htm");
  std::vector<std::string> songs;
  constexpr std::string_view kField = "name=\"SongNumber\" value=\"";
  // Collects the song numbers from the hidden SongNumber fields in page order.
  for (std::size_t at = 0; (at = body.find(kField, at)) != std::string::npos;) {
    at += kField.size();
    songs.push_back(body.substr(at, body.find('"', at) - at));
  }
  EXPECT_EQ(songs, (std::vector<std::string>{"2", "1", "4", "3"}));
}

}  // namespace
}  // namespace quillmar::server
