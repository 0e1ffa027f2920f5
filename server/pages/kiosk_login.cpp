// "login.html": the kiosk's song count and its login check.
#include <string>

#include "platform/text.h"
#include "server/data/record_count.h"
#include "server/pages/accounts.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

constexpr std::string_view kLoginHeadLines = "<meta http-equiv=\"refresh\" content=\"3;URL=index.htm\">\r\n";

constexpr std::string_view kNotFound = "<table width=300><tr><td><strong><center>USER NOT FOUND</strong></table>\r\n";
constexpr std::string_view kSuspended = "<table width=300><tr><td><strong><center>USER SUSPENDED</strong></table>\r\n";
constexpr std::string_view kSuccess = "<table width=300><tr><td><strong><center>LOGIN SUCCESSFUL</strong></table>\r\n";

}  // namespace

void ProcessLogin(Worker& w) {
  RunPage(w, {.procedure_name = "ProcessLogin", .part_name = "LoginRequest", .head_lines = kLoginHeadLines});
}

void LoginRequest(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add(PhoneHeaderBlock());
  Flush(w, out);
  auto& song_list = data::Files().SongList;
  auto& users = data::Files().Users;
  Status song_list_open = w.FileOpen(song_list, Access::ReadOnly);

  // The typed values stay in a buffer of this call, not in the thread's
  // record buffer, which outlives the request.
  data::UsersRecord rec;
  ClearRecord(data::kUsersLayout, &rec);
  ReadField(w, "Name", rec.SINGERNAME);
  ReadField(w, "Password", rec.PASSWORD);
  std::string action = w.GetValue("Action");

  if (Clip(action) == "Init") {
    std::int64_t count = 0;
    // Counted once per state of the file: the count of an unchanged song
    // book is remembered (the load leaves it), a changed one is counted.
    Status s = song_list_open;
    if (s.ok()) {
      s = data::SongBookCount().Count(
          song_list.path(), [&song_list](std::int64_t* n) { return song_list.file().Records(n); },
          &count);
    }
    // A count that could not be read is left out rather than sent as a
    // number: a kiosk that finds no count asks again, while a wrong one
    // would start a download of a song book that cannot be read.
    if (s.ok()) {
      out.Add("<table width=300><tr><td><strong><center>TOTALRECORDS=$" + std::to_string(count) +
              "$$</strong></table>\r\n");
    }
    Flush(w, out);
    w.FileClose(song_list);
    return;
  }

  PlusDecode(rec.SINGERNAME);
  PlusDecode(rec.PASSWORD);
  data::UsersRecord account;
  bool found = false;
  Status s = w.FileOpen(users, Access::ReadOnly);
  if (s.ok()) s = FindAccount(users.file(), FieldText(rec.SINGERNAME), FieldText(rec.PASSWORD), &account, &found);
  if (!s.ok()) w.Log("ERROR: Login not checked: " + s.text());
  if (!found) {
    out.Add(kNotFound);
  } else if (account.SUSPENDED == 1) {
    out.Add(kSuspended);
  } else {
    out.Add(kSuccess);
  }
  w.FileClose(song_list);
  w.FileClose(users);
  Flush(w, out);
}

}  // namespace quillmar::server
