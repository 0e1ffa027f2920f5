// "adduser.html": a kiosk makes a performer account.
#include <string>

#include "common/password_hash.h"
#include "platform/mutex.h"
#include "platform/text.h"
#include "server/pages/accounts.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

constexpr std::string_view kAlreadyFound =
    "<table width=300><tr><td><strong><center>USER ALREADY FOUND</strong></table>\r\n";
constexpr std::string_view kAdded = "<table width=300><tr><td><strong><center>USER ADDED</strong></table>\r\n";
constexpr std::string_view kUnable =
    "<table width=300><tr><td><strong><center>UNABLE TO ADD USER</strong></table>\r\n";

// Request threads of this process check and add one at a time, so that two
// requests for the same new account cannot both find it missing; the
// file's write transaction does the same against other connections.
Mutex g_add_mutex;

enum class AddResult { Added, AlreadyFound, Unable };

AddResult Add(Worker& w, data::RecordFileManager<data::UsersRecord>& users, data::UsersRecord& rec,
              const std::string& password) {
  // The hash is made before the file is held: it takes a while and needs
  // nothing of the file.
  std::string hash = HashPassword(password);
  if (hash.empty() || hash.size() > sizeof rec.PASSWORD) {
    w.Log("ERROR: Account not added: no password hash");
    return AddResult::Unable;
  }
  MutexLock lock(g_add_mutex);
  Status s = users.file().BeginBatch();
  bool found = false;
  data::UsersRecord existing;
  if (s.ok()) s = FindAccount(users.file(), FieldText(rec.SINGERNAME), password, &existing, &found);
  if (s.ok() && !found) {
    rec.SUSPENDED = 0;
    PutField(rec.PASSWORD, hash);
    s = users.file().Add(&rec);
  }
  if (s.ok()) s = users.file().CommitBatch();
  if (!s.ok()) {
    w.Log("ERROR: Account not added: " + s.text());
    w.FileClose(users);  // ends the transaction without its change
    return AddResult::Unable;
  }
  return found ? AddResult::AlreadyFound : AddResult::Added;
}

}  // namespace

void AddUser(Worker& w) {
  RunPage(w, {.procedure_name = "AddUser", .part_name = "ProcessAddUser", .head_lines = {}});
}

void ProcessAddUser(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add(PhoneHeaderBlock());
  Flush(w, out);
  auto& users = data::Files().Users;
  Status opened = w.FileOpen(users, Access::ReadWrite);

  data::UsersRecord rec;
  ClearRecord(data::kUsersLayout, &rec);
  ReadField(w, "Name", rec.SINGERNAME);
  ReadField(w, "Password", rec.PASSWORD);
  ReadField(w, "Email", rec.EMAIL);
  PlusDecode(rec.SINGERNAME);
  PlusDecode(rec.PASSWORD);
  std::string password(FieldText(rec.PASSWORD));
  PutField(rec.PASSWORD, "");

  AddResult result = AddResult::Unable;
  if (!opened.ok()) {
    w.Log("ERROR: Account not added: " + opened.text());
  } else if (IsAcceptableStageName(FieldText(rec.SINGERNAME)) && !password.empty()) {
    result = Add(w, users, rec, password);
  }
  switch (result) {
    case AddResult::Added: out.Add(kAdded); break;
    case AddResult::AlreadyFound: out.Add(kAlreadyFound); break;
    case AddResult::Unable: out.Add(kUnable); break;
  }
  w.FileClose(users);
  Flush(w, out);
}

}  // namespace quillmar::server
