#include "server/pages/accounts.h"

#include <vector>

#include "common/password_hash.h"
#include "platform/text.h"
#include "server/pages/page_frame.h"

namespace quillmar::server {

Status FindAccount(RecordFile& users, std::string_view name, std::string_view password,
                   data::UsersRecord* account, bool* found) {
  *found = false;
  // Without a name or a password there is nothing to log in to, whatever
  // the file holds (older files may hold an account with neither).
  if (Trim(name).empty() || Clip(password).empty()) return Status::Ok();
  // The accounts of the name are read first and checked afterwards: a
  // hash check takes a while, and an open walk would hold the file's read
  // lock for all of it.
  std::vector<data::UsersRecord> candidates;
  Query query;
  query.where.push_back({"SINGERNAME", std::string(Clip(name))});
  query.order_key = "SingerKey";
  Status s = users.Set(query);
  if (!s.ok()) return s;
  data::UsersRecord rec;
  while ((s = users.Next(&rec)).ok()) candidates.push_back(rec);
  if (!s.Is(FileError::kNoRecord)) return s;
  for (const data::UsersRecord& candidate : candidates) {
    if (VerifyPassword(password, FieldText(candidate.PASSWORD))) {
      *account = candidate;
      *found = true;
      break;
    }
  }
  return Status::Ok();
}

bool IsAcceptableStageName(std::string_view name) {
  if (Trim(name).empty()) return false;
  for (char c : name) {
    if (c == '[' || c == ']' || c == '<' || IsControlCharacter(c)) return false;
  }
  return true;
}

}  // namespace quillmar::server
