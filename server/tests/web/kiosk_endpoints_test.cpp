/*
 * Tests the kiosk's account and song endpoints end to end. Each test first lays down record files
 * in the fixture's directory through WriteAccounts, WriteHistory, PublishSongs or WriteSongBook,
 * then sends requests and looks for markers in the reply body. The tests cover the song count from
 * login.html?Action=Init, logins, account creation, name checks, the sorted name list and
 * per-singer history. The cases include letter case, URL decoding, refused names, an unreadable
 * users file and several threads creating one account at once. Every file is written before the
 * request that reads it, so each case sees exactly the state set up above it.
 */
#include <atomic>
#include <fstream>
#include <thread>

#include "server/tests/web/account_pages_fixture.h"

namespace quillmar::server {
namespace {

using testing::Marker;

// Adds two helpers to the account-page fixture; dir_ is the directory whose record files the
// requests below read.
class KioskEndpointsTest : public testing::AccountPagesFixture {
 protected:
  // Keeps only the body of the reply, so the searches below never match text in the headers.
  std::string Fetch(const std::string& target) { return BodyOf(Run(Get(target))); }

  // Writes songs records numbered 1 through songs. The record is cleared once, and only SONGNUMBER
  // changes between adds, so every other field stays cleared. A failing ASSERT here returns from
  // this helper only, and the calling test then fails at its own checks.
  void WriteSongBook(int songs) {
    RecordFile f(data::kSongListLayout);
    ASSERT_TRUE(f.Open(dir_ / data::kSongListFileName, Access::ReadWrite, Create::IfMissing).ok());
    // All adds sit inside one batch that is committed after the loop; the count can only be read
    // once CommitBatch has run.
    ASSERT_TRUE(f.BeginBatch().ok());
    data::SongListRecord rec;
    ClearRecord(data::kSongListLayout, &rec);
    for (int i = 1; i <= songs; ++i) {
      rec.SONGNUMBER = i;
      ASSERT_TRUE(f.Add(&rec).ok());
    }
    ASSERT_TRUE(f.CommitBatch().ok());
  }
};

TEST_F(KioskEndpointsTest, SongCount) {
  // No song book yet: no count at all, so the kiosk asks again instead of
  // taking 0 for the count.
  std::string body = Fetch("/login.html?Action=Init");
  EXPECT_EQ(body.find("TOTALRECORDS"), std::string::npos) << body;

  WriteSongBook(12000);
  body = Fetch("/login.html?Action=Init");
  // With 12000 songs written, the count comes back as 12000 between dollar signs, and Init gives
  // no login result at all.
  EXPECT_NE(body.find(Marker("TOTALRECORDS=$12000$$")), std::string::npos) << body;
  EXPECT_EQ(body.find("USER NOT FOUND"), std::string::npos);

  // Letter case counts: "init" is a login attempt with an empty name.
  body = Fetch("/login.html?Action=init");
  EXPECT_EQ(body.find("TOTALRECORDS"), std::string::npos);
  EXPECT_NE(body.find(Marker("USER NOT FOUND")), std::string::npos);

  // The same Init sent with the XMLHttpRequest header gets no count.
  body = BodyOf(Run(Get("/login.html?Action=Init", "X-Requested-With: XMLHttpRequest\r\n")));
  EXPECT_EQ(body.find("TOTALRECORDS"), std::string::npos) << "no marker for an asynchronous request";
}

TEST_F(KioskEndpointsTest, Login) {
  // Each entry gives a name, a password, a suspension value, a fourth field and whether the
  // password is stored hashed. Eight accounts go in, and the count after the loop relies on that.
  WriteAccounts({{"Mary Jo", "Secret"},
                 {"Shy", "pw", 1},
                 {"Twin", "first"},
                 {"Twin", "second", 1},
                 {"Spaced", "a b"},
                 {"Plain", "plain", 0, "", /*hash=*/false},
                 // Only 1 means suspended.
                 {"Odd", "pw", 2},
                 // Made by account creation before it refused empty values.
                 {"", ""}});
  // The cases show that name and password are matched without regard to letter case. Leading
  // blanks are dropped, '+' and %20 both decode to a blank, and only suspension value 1 refuses a
  // login: Odd, with 2, logs in.
  struct Case {
    std::string query;
    std::string_view marker;
  } cases[] = {
      {"Name=Mary+Jo&Password=Secret", "LOGIN SUCCESSFUL"},
      {"Name=mary+jo&Password=sEcReT", "LOGIN SUCCESSFUL"},
      {"Name=++MARY+JO&Password=secret", "LOGIN SUCCESSFUL"},
      {"Name=Mary%20Jo&Password=Secret", "LOGIN SUCCESSFUL"},
      {"Name=Mary+Jo&Password=Wrong", "USER NOT FOUND"},
      {"Name=Mary+Jo&Password=", "USER NOT FOUND"},
      {"Name=Nobody&Password=Secret", "USER NOT FOUND"},
      {"Name=Shy&Password=PW", "USER SUSPENDED"},
      {"Name=Shy&Password=other", "USER NOT FOUND"},
      // Two accounts of one name: the password picks the account.
      {"Name=Twin&Password=first", "LOGIN SUCCESSFUL"},
      {"Name=Twin&Password=second", "USER SUSPENDED"},
      // A "+" in a password arrives as a blank.
      {"Name=Spaced&Password=a+b", "LOGIN SUCCESSFUL"},
      // A password in the clear is never taken for a hash.
      {"Name=Plain&Password=plain", "USER NOT FOUND"},
      {"Name=Plain&Password=plain&Action=", "USER NOT FOUND"},
      {"Name=Odd&Password=pw", "LOGIN SUCCESSFUL"},
      // A login that sends no values logs in to nothing.
      {"Name=&Password=", "USER NOT FOUND"},
      {"Name=+&Password=++", "USER NOT FOUND"},
      {"", "USER NOT FOUND"},
  };
  // Every reply, whatever its result, must also carry the refresh that returns the kiosk to
  // index.htm after three seconds.
  for (const auto& c : cases) {
    std::string reply = Run(Get("/login.html?" + c.query));
    std::string body = BodyOf(reply);
    EXPECT_NE(body.find(Marker(c.marker)), std::string::npos) << c.query << "\n" << body;
    EXPECT_NE(body.find("<meta http-equiv=\"refresh\" content=\"3;URL=index.htm\">"), std::string::npos);
  }
  // Eight accounts went in and eight remain after eighteen logins, so no login added a record.
  EXPECT_EQ(Accounts().size(), 8u) << "a login writes nothing";
}

TEST_F(KioskEndpointsTest, AddUser) {
  // The cases run in order and build on one another. The second case is refused only because the
  // first one created Mary Jo with Secret, and that match ignores letter case.
  struct Case {
    std::string query;
    std::string_view marker;
  } cases[] = {
      {"Name=Mary+Jo&Password=Secret&Email=mary+jo@example.com", "USER ADDED"},
      {"Name=MARY+JO&Password=SECRET&Email=x", "USER ALREADY FOUND"},
      // The same name with another password is a second account; the
      // kiosk asks for the name first.
      {"Name=Mary+Jo&Password=Other&Email=", "USER ADDED"},
      {"Name=Tom+%26+Jerry&Password=a+b&Email=", "USER ADDED"},
      // Names that would break the kiosk's name list or the page.
      {"Name=%5BDJ%5D&Password=x", "UNABLE TO ADD USER"},
      {"Name=A%5DB&Password=x", "UNABLE TO ADD USER"},
      {"Name=%3Cscript%3E&Password=x", "UNABLE TO ADD USER"},
      {"Name=Tab%09Name&Password=x", "UNABLE TO ADD USER"},
      {"Name=Line%0D%0ABreak&Password=x", "UNABLE TO ADD USER"},
      {"Name=Del%7F&Password=x", "UNABLE TO ADD USER"},
      {"Name=Undefined%9D&Password=x", "UNABLE TO ADD USER"},
      // An account needs a name and a password.
      {"Name=&Password=&Email=", "UNABLE TO ADD USER"},
      {"Name=+++&Password=x", "UNABLE TO ADD USER"},
      {"Name=Nopass&Password=", "UNABLE TO ADD USER"},
      {"Name=Nopass&Password=+", "UNABLE TO ADD USER"},
      {"Password=x", "UNABLE TO ADD USER"},
  };
  for (const auto& c : cases) {
    std::string body = Fetch("/adduser.html?" + c.query);
    EXPECT_NE(body.find(Marker(c.marker)), std::string::npos) << c.query << "\n" << body;
  }
  // Only the first, third and fourth cases add an account, in that order: [0] is Mary Jo/Secret,
  // [1] is Mary Jo/Other and [2] is Tom & Jerry, which is how the index checks read them.
  auto accounts = Accounts();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(FieldText(accounts[0].SINGERNAME), "Mary Jo");
  EXPECT_EQ(FieldText(accounts[0].EMAIL), "mary+jo@example.com") << "the e-mail address keeps its +";
  EXPECT_EQ(accounts[0].SUSPENDED, 0);
  EXPECT_EQ(FieldText(accounts[2].SINGERNAME), "Tom & Jerry");
  // Every stored password must look like a hash and contain none of the typed passwords in either
  // letter case. "A B" is the upper form of the decoded "a b".
  for (const auto& a : accounts) {
    std::string_view stored = FieldText(a.PASSWORD);
    EXPECT_TRUE(IsPasswordHash(stored)) << stored;
    for (std::string_view pw : {"Secret", "SECRET", "Other", "OTHER", "A B"}) {
      EXPECT_EQ(stored.find(pw), std::string_view::npos) << "no password in the clear";
    }
  }
  // The accounts made here log in with their case rules.
  EXPECT_NE(Fetch("/login.html?Name=mary+jo&Password=other").find(Marker("LOGIN SUCCESSFUL")), std::string::npos);
  // "A+B" decodes to "A B", which matches the stored "a b" because the password check ignores
  // letter case.
  EXPECT_NE(Fetch("/login.html?Name=Tom+%26+Jerry&Password=A+B").find(Marker("LOGIN SUCCESSFUL")),
            std::string::npos);
}

TEST_F(KioskEndpointsTest, SameNewAccountAtOnceGivesOneAccount) {
  struct Case {
    const char* what;
    std::vector<Account> before;
  } cases[] = {
      // Every request finds "User.tps" missing and makes it.
      {"no account file yet", {}},
      // Each request checks hashes between finding the account missing
      // and adding it.
      {"the name taken with other passwords", {{"Same Name", "other1"}, {"Same Name", "other2"}}},
  };
  // Each case deletes the users file first, so the second case starts from its own two accounts
  // alone.
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / data::kUsersFileName);
    if (!c.before.empty()) WriteAccounts(c.before);
    // Eight threads send the identical adduser request. The counters are atomic because every
    // thread may increment them.
    constexpr int kRequests = 8;
    std::atomic<int> added{0}, already{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
      // The lambda captures the counters by reference; they are read only after every thread has
      // been joined.
      threads.emplace_back([&] {
        std::string reply = Answer(Get("/adduser.html?Name=Same+Name&Password=pw&Email="));
        if (reply.find(Marker("USER ADDED")) != std::string::npos) ++added;
        if (reply.find(Marker("USER ALREADY FOUND")) != std::string::npos) ++already;
      });
    }
    for (auto& t : threads) t.join();
    // Exactly one reply says USER ADDED and seven say USER ALREADY FOUND. With two accounts
    // beforehand, three remain afterwards.
    EXPECT_EQ(added, 1) << c.what;
    EXPECT_EQ(already, kRequests - 1) << c.what;
    EXPECT_EQ(Accounts().size(), c.before.size() + 1) << c.what;
    // The streamed message is evaluated only when the expectation fails, that is, when Log() is
    // non-empty, so front() always has an entry to return.
    EXPECT_TRUE(Log().empty()) << c.what << ": " << Log().front();
  }
}

TEST_F(KioskEndpointsTest, AccountsThatCannotBeReadAreNotReportedFree) {
  // Plain text stands in the users file's place, so every read of it fails.
  std::ofstream(dir_ / data::kUsersFileName) << "not a record file";
  std::string body = Fetch("/checkusername.html?Name=Anyone");
  // A users file that cannot be read must never let a name look free. Adding and logging in must
  // both refuse as well.
  EXPECT_EQ(body.find("USER AVAILABLE"), std::string::npos) << body;
  EXPECT_NE(body.find(Marker("UNABLE TO CHECK USER")), std::string::npos);
  EXPECT_NE(Fetch("/adduser.html?Name=Anyone&Password=x").find(Marker("UNABLE TO ADD USER")),
            std::string::npos);
  EXPECT_NE(Fetch("/login.html?Name=Anyone&Password=x").find(Marker("USER NOT FOUND")), std::string::npos);
  EXPECT_EQ(Log().size(), 3u) << "each failure is logged for the operator";
}

TEST_F(KioskEndpointsTest, NameCheck) {
  WriteAccounts({{"Mary Jo", "x"}, {"Bob", "y"}});
  // Name lookups ignore letter case and decode %20. Action=getnames in lower case is still a name
  // check; the list needs GetNames spelled exactly.
  struct Case {
    std::string query;
    std::string_view marker;
  } cases[] = {
      {"Name=Mary+Jo", "USER NOT AVAILABLE"},   {"Name=mary+jo", "USER NOT AVAILABLE"},
      {"Name=Mary%20Jo", "USER NOT AVAILABLE"}, {"Name=BOB", "USER NOT AVAILABLE"},
      {"Name=Bobby", "USER AVAILABLE"},
      {"Name=Bob&Action=getnames", "USER NOT AVAILABLE"},
      // Names that account creation refuses are never offered as free.
      {"Name=", "USER NOT AVAILABLE"},
      {"", "USER NOT AVAILABLE"},
      {"Name=++", "USER NOT AVAILABLE"},
      {"Name=%5BDJ%5D", "USER NOT AVAILABLE"},
      {"Name=%3Cb%3E", "USER NOT AVAILABLE"},
      {"Name=Line%0D%0ABreak", "USER NOT AVAILABLE"},
  };
  for (const auto& c : cases) {
    std::string body = Fetch("/checkusername.html?" + c.query);
    EXPECT_NE(body.find(Marker(c.marker)), std::string::npos) << c.query << "\n" << body;
  }
  // A taken name still gets the name-check header block at the top of the page.
  std::string body = Fetch("/checkusername.html?Name=Bob");
  EXPECT_NE(body.find("<table width=300>\r\n        <tr>\r\n        <td width=\"10%\"><img border=\"0\" HEIGHT=\"50\""),
            std::string::npos)
      << "the name-check header block";
}

TEST_F(KioskEndpointsTest, NameListInNameOrderOverSeveralFlushes) {
  // 3000 names of 20 characters: about 66000 bytes, four buffers' worth.
  std::vector<Account> accounts;
  // Names are written from 2999 down to 0, the reverse of their sorted order, so a list in file
  // order would fail. Odd numbers get "Abc" and even numbers get "abd". Uppercased, all the ABC
  // names sort before the ABD ones. For example, Abc0000000000000001 comes before
  // abd0000000000000000.
  for (int i = 2999; i >= 0; --i) {
    char name[21];
    std::snprintf(name, sizeof name, "%s%016d", i % 2 ? "Abc" : "abd", i);
    accounts.push_back({name, "pw", 0, "", false});
  }
  // These are three edge names: a ']' that would end a list item early, an empty name, and a name
  // with leading blanks.
  accounts.push_back({"Wrap]ped", "pw", 0, "", false});
  accounts.push_back({"", "pw", 0, "", false});
  accounts.push_back({"  Lead", "pw", 0, "", false});
  WriteAccounts(accounts);

  std::vector<std::string> names;
  for (const auto& a : accounts) names.push_back(a.name);
  // The expected order compares uppercased full names, blanks included. The empty name comes
  // first, and "  Lead" comes before the Abc names because a blank sorts below letters.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return Upper(a) < Upper(b);
  });
  std::string expected;
  // The name is taken by value, so the ']' replacement and the trim change only the copy used to
  // build expected.
  for (std::string name : names) {
    std::replace(name.begin(), name.end(), ']', '^');
    expected += "[" + std::string(Trim(name)) + "]";
  }
  // The list runs from the first '[' to the last ']' of the body and must equal expected exactly.
  std::string body = Fetch("/checkusername.html?Action=GetNames");
  std::size_t at = body.find("[");
  ASSERT_NE(at, std::string::npos);
  std::size_t end = body.rfind("]");
  EXPECT_EQ(body.substr(at, end + 1 - at), expected);
  // These checks prove that expected itself holds the three edge forms, so the comparison above
  // really covers them.
  EXPECT_NE(expected.find("[]"), std::string::npos);
  EXPECT_NE(expected.find("[Wrap^ped]"), std::string::npos);
  EXPECT_NE(expected.find("[Lead]"), std::string::npos);
  EXPECT_EQ(FieldText(Accounts().back().SINGERNAME), "  Lead") << "the stored names are unchanged";
}

TEST_F(KioskEndpointsTest, History) {
  PublishSongs(1, 2000);
  WriteHistory({
      {"Mary Jo", 1203, 2203, 0},
      {"Other", 5, 1005, 1},
      {"MARY JO", 877, 1877, -2},
      {"Mary Jo", 878, 999, 3},     // the song's file was replaced: left out
      {"Mary Jo", 99999, 100999, 4},  // no longer in the song book
      {"Mary+Jo", 12, 1012, 5},
      {"", 13, 1013, 6},
  });
  // Each item pair in the reply is a song number followed by the record's fourth value, for
  // example [1203][0]. Name matching ignores letter case and outer blanks, but not '+': Mary+Jo
  // stays Mary+Jo here, unlike on the login page. An empty or missing name gives no items, even
  // though a record with an empty name exists.
  struct Case {
    std::string query;
    std::string items;
  } cases[] = {
      {"Name=Mary%20Jo", "[1203][0][877][-2]"},
      {"Name=mary%20jo", "[1203][0][877][-2]"},
      {"Name=%20%20Mary%20Jo%20", "[1203][0][877][-2]"},
      {"Name=Mary+Jo", "[12][5]"},  // the name keeps its "+"
      {"Name=", ""},
      {"", ""},
      {"Name=Nobody", ""},
  };
  for (const auto& c : cases) {
    std::string body = Fetch("/gethistory.html?" + c.query);
    std::size_t at = body.find("<div class=\"PageBodyDiv\">\r\n");
    ASSERT_NE(at, std::string::npos);
    // 27 is the length of the div line searched for just above: 25 characters plus CRLF. The item
    // list then runs up to the next CRLF.
    at += 27;
    EXPECT_EQ(body.substr(at, body.find("\r\n", at) - at), c.items) << c.query;
  }
}

TEST_F(KioskEndpointsTest, HistoryComesInFileOrderOfTheName) {
  // The name key orders by name alone: one singer's songs come as the
  // host program wrote them, whatever their titles and dates.
  PublishSongs(1, 10);
  WriteHistory({
      {"Ann", 3, 1003, 0, "Cecilia", "", DayNumber(2026, 3, 1)},
      {"Bob", 9, 1009, 0, "Aardvark", "", DayNumber(2026, 1, 1)},
      {"Ann", 1, 1001, 1, "Angie", "", DayNumber(2026, 1, 1)},
      {"ann", 2, 1002, -2, "Bette", "", DayNumber(2026, 2, 1)},
  });
  // Ann matches both Ann and ann but not Bob. The items keep the file order 3, 1, 2, although
  // titles or dates would order them differently.
  std::string body = Fetch("/gethistory.html?Name=Ann");
  EXPECT_NE(body.find("[3][0][1][1][2][-2]"), std::string::npos) << body;
}

}  // namespace
}  // namespace quillmar::server
