// The profile calls: what the server reads out of each query, however odd
// the typed values, and how each reply is read.
#include <gtest/gtest.h>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/http/testing/off_gui_call.h"
#include "kiosk/profiles/profile_calls.h"
#include "platform/web/http_wire.h"

namespace quillmar::kiosk {
namespace {

using testing::CallOffGuiThread;
using testing::HttpStub;
using testing::StubReply;

std::string QueryOf(const std::string& target) { return target.substr(target.find('?') + 1); }

// What the server's login, name-check and account pages make of a name or
// password: escapes undone by the web layer, then a leading "+" dropped
// and every "+" read as a blank.
std::string ServerName(const std::string& query, const char* parameter, bool* found = nullptr) {
  std::string v = web::PercentDecode(web::QueryValue(query, parameter, found));
  while (!v.empty() && v.front() == '+') v.erase(0, 1);
  for (char& c : v) {
    if (c == '+') c = ' ';
  }
  return v;
}
// The e-mail address keeps its "+" signs.
std::string ServerEmail(const std::string& query) { return web::PercentDecode(web::QueryValue(query, "Email")); }

TEST(ProfileCallsTest, QueryTableReachesTheServerAsTyped) {
  struct Case {
    std::string name, password, email;
    std::string wire_name;       // the name in the query
    std::string server_name;     // what the server's account holds
    std::string server_password;
  };
  const Case cases[] = {
      {"Mary Jo", "secret", "", "Mary+Jo", "Mary Jo", "secret"},
      {"  Joe  Smith ", "pw", "", "Joe++Smith", "Joe  Smith", "pw"},
      {"Rock & Roll", "p&ss", "a@b.com", "Rock+%26+Roll", "Rock & Roll", "p&ss"},
      // A "+" typed in a stage name is taken as "&", as accounts have
      // always been stored; in a password the server reads it as a blank,
      // at creation and at login alike.
      {"A+B", "a+b", "jo+x@mail.com", "A%26B", "A&B", "a b"},
      {"Zo\xEB Caf\xE9", "#1%", "", "Zo%EB+Caf%E9", "Zo\xEB Caf\xE9", "#1%"},
      {"x", "x&Action=Init", "", "x", "x", "x&Action=Init"},
      {"50% = half?", "=#?/", "", "50%25+%3D+half%3F", "50% = half?", "=#?/"},
  };
  HttpStub stub;
  stub.Script({{StubReply::Kind::Whole, "<p>LOGIN SUCCESSFUL</p>"}});
  std::size_t sent = 0;
  for (const Case& c : cases) {
    const std::string urls[] = {LoginUrl(stub.base(), c.name, c.password),
                                AddUserUrl(stub.base(), c.name, c.password, c.email),
                                CheckNameUrl(stub.base(), c.name)};
    for (const std::string& url : urls) {
      EXPECT_EQ(CallOffGuiThread(url, CheckNameOptions()).status, kHttpOk) << url;
      ++sent;
    }
    ASSERT_TRUE(stub.WaitForRequests(sent));
    auto targets = stub.targets();
    const std::string login = targets[sent - 3], add = targets[sent - 2], check = targets[sent - 1];
    EXPECT_TRUE(login.starts_with("/login.html?Name=" + c.wire_name + "&Password=")) << login;
    EXPECT_TRUE(add.starts_with("/adduser.html?Name=" + c.wire_name + "&Password=")) << add;
    EXPECT_EQ(check, "/checkusername.html?Name=" + c.wire_name);
    for (const std::string& target : {login, add, check}) {
      EXPECT_EQ(ServerName(QueryOf(target), "Name"), c.server_name) << target;
      bool action = false;
      ServerName(QueryOf(target), "Action", &action);
      EXPECT_FALSE(action) << "a typed value made a parameter of its own: " << target;
    }
    EXPECT_EQ(ServerName(QueryOf(login), "Password"), c.server_password) << login;
    EXPECT_EQ(ServerName(QueryOf(add), "Password"), c.server_password) << add;
    EXPECT_EQ(ServerEmail(QueryOf(add)), c.email) << add;
  }
}

TEST(ProfileCallsTest, LongValuesAreNeverCut) {
  const std::string name(80, '&'), password(80, '%'), email(70, '#');
  std::string url = AddUserUrl("http://h", name, password, email);
  EXPECT_GT(url.size(), 254u);
  std::string query = QueryOf(url);
  EXPECT_EQ(ServerName(query, "Name"), name);
  EXPECT_EQ(ServerName(query, "Password"), password);
  EXPECT_EQ(ServerEmail(query), email);
  // A stage name holds 80 characters, as the server's accounts do.
  EXPECT_EQ(ProfileName(std::string(100, 'n')), std::string(80, 'n'));
}

TEST(ProfileCallsTest, LoginOutcomes) {
  // The server's pages put the marker after a header of a few kilobytes.
  const std::string page(3000, '.');
  struct Case {
    const char* what;
    StubReply reply;
    int status;
  };
  const Case cases[] = {
      {"success", {StubReply::Kind::Whole, page + "<center>Login Successful</strong>"}, kHttpOk},
      {"suspended wins", {StubReply::Kind::Whole, page + "USER SUSPENDED LOGIN SUCCESSFUL"}, kHttpSuspended},
      {"unknown", {StubReply::Kind::Whole, page + "USER NOT FOUND"}, kHttpNoMarker},
      {"anything else", {StubReply::Kind::Whole, "<html>maintenance</html>"}, kHttpNoMarker},
      {"many pieces", {StubReply::Kind::Trickle, page + "LOGIN SUCCESSFUL"}, kHttpOk},
      {"cut off", {StubReply::Kind::CutOff, page + "LOGIN SUCCESSFUL"}, kHttpFailed},
  };
  for (ProfileTwin twin : {ProfileTwin::kTouch, ProfileTwin::kKeyboard}) {
    for (const Case& c : cases) {
      HttpStub stub;
      stub.Script({c.reply});
      HttpResult r = CallOffGuiThread(LoginUrl(stub.base(), "Mary Jo", "pw"), LoginOptions(twin));
      EXPECT_EQ(LoginStatus(r), c.status) << c.what;
    }
  }
  // Nobody listens: refused.
  HttpResult r = CallOffGuiThread(LoginUrl("http://127.0.0.1:9", "Mary Jo", "pw"), LoginOptions(ProfileTwin::kKeyboard));
  EXPECT_EQ(LoginStatus(r), kHttpFailed);
  EXPECT_STREQ(LoginFailureText(kHttpFailed), kLoginUnreachableText);
  EXPECT_STREQ(LoginFailureText(kHttpNoMarker), kLoginInvalidText);
  EXPECT_STREQ(LoginFailureText(kHttpSuspended), kLoginSuspendedText);
}

TEST(ProfileCallsTest, NameCheckAndCreationReplies) {
  auto reply = [](const char* body) {
    HttpResult r;
    r.status = kHttpOk;
    r.reply = body;
    return r;
  };
  HttpResult failed;
  failed.status = kHttpFailed;
  EXPECT_EQ(CheckNameStatus(reply("<center>USER AVAILABLE</strong>")), kHttpOk);
  EXPECT_EQ(CheckNameStatus(reply("<center>USER NOT AVAILABLE</strong>")), kHttpNoMarker);
  EXPECT_EQ(CheckNameStatus(reply("UNABLE TO CHECK USER")), kHttpNoMarker);
  EXPECT_EQ(CheckNameStatus(failed), kHttpFailed);
  EXPECT_EQ(AddUserStatus(reply("user added"), ProfileTwin::kTouch), kHttpOk);
  EXPECT_EQ(AddUserStatus(reply("USER ALREADY FOUND"), ProfileTwin::kTouch), kHttpNoMarker);
  EXPECT_EQ(AddUserStatus(reply("UNABLE TO ADD USER"), ProfileTwin::kKeyboard), kHttpNotAdded);
  EXPECT_EQ(AddUserStatus(failed, ProfileTwin::kKeyboard), kHttpFailed);
}

TEST(ProfileCallsTest, EveryCallIsBoundedInTime) {
  for (ProfileTwin twin : {ProfileTwin::kTouch, ProfileTwin::kKeyboard}) {
    EXPECT_GT(LoginOptions(twin).total_timeout_ms, 0);
    EXPECT_GT(AddUserOptions(twin).total_timeout_ms, 0);
  }
  EXPECT_GT(CheckNameOptions().total_timeout_ms, 0);
  EXPECT_EQ(LoginOptions(ProfileTwin::kKeyboard).connect_timeout_ms, 3000);
}

}  // namespace
}  // namespace quillmar::kiosk
