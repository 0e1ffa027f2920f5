#include "server/pages/accounts.h"

#include <vector>

#include "common/password_hash.h"
#include "platform/text.h"

namespace quillmar::server {

Status FindAccount(RecordFile& users, std::string_view name, std::string_view password,
                   data::UsersRecord* account, bool* found) {
  *found = false;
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
  if (s.code() != file_error::kNoRecord) return s;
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
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '[' || c == ']' || c == '<' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace quillmar::server
