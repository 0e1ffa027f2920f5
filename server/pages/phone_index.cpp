// "index.htm": the phone home page with the performer's login, the search
// form and the search hints.
#include <string>

#include "platform/text.h"
#include "server/globals.h"
#include "server/pages/accounts.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

// Passed to RunPage as the page's head lines; the three no-cache directives ask the browser to
// fetch the page again each time, because its content depends on the session's login state.
constexpr std::string_view kIndexHeadLines =
    "<meta http-equiv=\"Expires\" CONTENT=\"-1\">\r\n"
    "<meta http-equiv=\"Cache-Control\" CONTENT=\"no-cache\">\r\n"
    "<meta http-equiv=\"Pragma\" CONTENT=\"no-cache\">\r\n";

// Written into the body after the viewport line, apart from the head lines above; here "Expires"
// is 0 rather than -1.
constexpr std::string_view kBodyNoCacheLines =
    "<meta http-equiv=\"Expires\" CONTENT=\"0\">\r\n"
    "<meta http-equiv=\"Cache-Control\" CONTENT=\"no-cache\">\r\n"
    "<meta http-equiv=\"Pragma\" CONTENT=\"no-cache\">\r\n";

// Shown when FindAccount reports no match, and also when the users file could not be opened or
// read, because `found` then stays false.
constexpr std::string_view kUserNotFound =
    "<table width=100%><tr><td><strong><center>USER NOT FOUND</strong></table>\r\n";
constexpr std::string_view kUserSuspended =
    "<table width=100%><tr><td><strong><center>USER SUSPENDED</strong></table>\r\n";

// Sends Name and Password back to index.htm by GET, where IndexBody reads them.
constexpr std::string_view kLoginTable =
    "<form method=\"GET\" action=\"index.htm\">\r\n"
    "<table width=100%>\r\n"
    "  <tr><td>Performer Name:</td></tr>\r\n"
    "  <tr><td><input type=\"text\" name=\"Name\" size=\"40\" style=\"width:100%;font-size:16px\"></td></tr>\r\n"
    "  <tr><td>Password:</td></tr>\r\n"
    "  <tr><td><input type=\"password\" name=\"Password\" size=\"40\" "
    "style=\"width:100%;font-size:16px\"></td></tr>\r\n"
    "  <tr><td align=\"center\"><input type=\"submit\" value=\"Login\" name=\"B1\">"
    "<input type=\"reset\" value=\"Clear\" name=\"B2\"></td></tr>\r\n"
    "</table>\r\n"
    "</form>\r\n"
    "<table width=100%>\r\n"
    "  <tr><td align=\"center\">You must already have a Profile Account to Login from a Mobile Device!</td></tr>\r\n"
    "  <tr><td align=\"center\">You may create a Profile Account by utilizing a Brevatine Station (KIOSK) at a Show "
    "Venue location.</td></tr>\r\n"
    "</table>\r\n";

// Added above the search form only when the settings require a login.
constexpr std::string_view kHistoryTable =
    "<table width=100%>\r\n"
    "  <tr><td align=\"center\"><form method=\"GET\" action=\"history.htm\">"
    "<input type=\"submit\" value=\"View Your History\"></form></td></tr>\r\n"
    "</table>\r\n";

// The hidden Page value of 1 makes every new search start on its first page.
constexpr std::string_view kSearchTable =
    "<form method=\"GET\" action=\"search.htm\">\r\n"
    "<table width=100%>\r\n"
    "  <tr><td width=\"100%\"><input type=\"text\" name=\"SearchText\" size=\"30\" value=\"\" "
    "style=\"width:100%;font-size:16px\"></td>\r\n"
    "  <td><input type=\"submit\" value=\"Search\" name=\"B1\"></td>\r\n"
    "  <td><input type=\"reset\" value=\"Clear\" name=\"B2\"><input type=\"hidden\" name=\"Page\" value=\"1\"></td></tr>\r\n"
    "</table>\r\n"
    "</form>\r\n";

constexpr std::string_view kHints =
    "<table width=100%>\r\n"
    "  <tr><td align=\"center\">Enter Your Search Text Above and Click the \"SEARCH\" Button</td></tr>\r\n"
    "  <tr><td align=\"center\">You may narrow your Search Results by utilizing these hints...</td></tr>\r\n"
    "  <tr><td align=\"center\">Surround your Keywords with QUOTES (\") to search for complete phrases!</td></tr>\r\n"
    "</table>\r\n";

// The first character and every one after a blank or an apostrophe in
// upper case, all others in lower case.
void ProperCase(char* field, std::size_t width) {
  // Only the first `n` characters, the length of the clipped text, are changed; the rest of the
  // field is left as it is.
  std::size_t n = Clip(std::string_view(field, width)).size();
  bool start = true;
  for (std::size_t i = 0; i < n; ++i) {
    field[i] = start ? UpperChar(field[i]) : LowerChar(field[i]);
    // The next character starts a word when the one just written is a blank or an apostrophe. For
    // example, "o'NEIL smith" becomes "O'Neil Smith".
    start = field[i] == ' ' || field[i] == '\'';
  }
}

}  // namespace

// RunPage writes the page frame with the no-cache head lines; the part name names IndexBody as the
// body.
void IndexPage(Worker& w) {
  RunPage(w, {.procedure_name = "IndexPage", .part_name = "IndexBody", .head_lines = kIndexHeadLines});
}

void IndexBody(Worker& w) {
  OutputBuffer out;
  // An asynchronous call writes nothing.
  if (w.IsAsync()) return;
  const bool login_required = w.settings().LOGINREQUIRED != 0;

  // Both fields start empty, so a logout request, which never reads them, cannot reach the login
  // check below.
  char name[80];
  char password[80];
  PutField(name, "");
  PutField(password, "");
  char mode[10];
  ReadField(w, "mode", mode);
  // A logout clears the session's login, so the same request goes on to show the login form again
  // when logins are required.
  if (FieldText(mode) == "logout") {
    w.SetSessionValue("LoggedIn", "0");
    w.SetSessionValue("LoginName", "");
  } else {
    ReadField(w, "Name", name);
    // The password is upper-cased before FindAccount sees it, so the case it was typed in does not
    // matter.
    PutField(password, Upper(w.GetValue("Password")));
  }

  // Read after a possible logout, so a logout request always counts as not logged in.
  bool logged_in = Clip(w.GetSessionValue("LoggedIn")) == "1";
  // A check is made only when logins are required, the session is not already logged in and both
  // fields are non-empty; an empty field just shows the form again.
  if (login_required && !logged_in && !FieldText(name).empty() && !FieldText(password).empty()) {
    // Decoding comes before ProperCase, so ProperCase works on the characters as typed.
    PlusDecode(name);
    PlusDecode(password);
    ProperCase(name, sizeof name);
    auto& users = data::Files().Users;
    // If the open fails, FindAccount is skipped and the failure is logged at the next check.
    Status s = w.FileOpen(users, Access::ReadOnly);
    data::UsersRecord account;
    bool found = false;
    if (s.ok()) s = FindAccount(users.file(), FieldText(name), FieldText(password), &account, &found);
    if (!s.ok()) w.Log("ERROR: Login not checked: " + s.text());
    if (!found) {
      out.Add(kUserNotFound);
    } else if (account.SUSPENDED == 1) {
      // Only a SUSPENDED value of exactly 1 refuses the login.
      out.Add(kUserSuspended);
    } else if (Clip(w.GetSessionValue("DoLogin")).empty() || ToNumber(w.GetSessionValue("DoLogin")) == 0) {
      // Only a login form that this session was shown may log it in.
      w.SetSessionValue("LoginName", "");
      // A correct name and password still leave the session logged out when this session was not
      // shown the login form.
      w.SetSessionValue("LoggedIn", "0");
    } else {
      w.SetSessionValue("DoLogin", "0");
      w.SetSessionValue("LoginName", FieldText(name));
      w.SetSessionValue("LoggedIn", "1");
      logged_in = true;
    }
    w.FileClose(users);
  }

  out.Add(kViewportLine);
  out.Add(kBodyNoCacheLines);
  out.Add(PhoneHeaderBlock());
  Flush(w, out);

  if (login_required && !logged_in) {
    // This is the flag that a later login from this form requires.
    w.SetSessionValue("DoLogin", "1");
    out.Add(kLoginTable);
  } else {
    // The history button is offered only when accounts are in use.
    if (login_required) out.Add(kHistoryTable);
    out.Add(kSearchTable);
    out.Add(kHints);
  }
  Flush(w, out);
}

}  // namespace quillmar::server
