/*
 * Keeps one record-file connection to the accounts file for the account windows. Open does nothing
 * when the file is already open, so a window can call it each time it opens. List walks the file
 * in key order into a vector. Change and Remove first look up the stored record by four of its
 * fields, then rewrite or delete it, so a failed lookup returns before anything is written.
 */
#include "server/windows/account_file.h"

#include <string>

#include "platform/text.h"
#include "server/data/data_files.h"

namespace quillmar::server {

AccountFile::AccountFile() : file_(data::kUsersLayout) {}

Status AccountFile::Open() {
  if (file_.is_open()) return Status::Ok();
  return file_.Open(data::GetDataPaths()->folder / data::kUsersFileName, Access::ReadWrite,
                    Create::IfMissing);
}

Status AccountFile::List(std::vector<data::UsersRecord>* accounts) {
  accounts->clear();
  Query query;
  query.order_key = "SingerKey";
  Status s = file_.Set(query);
  data::UsersRecord rec;
  while (s.ok() && (s = file_.Next(&rec)).ok()) accounts->push_back(rec);
  // After the last record the walk stops with kNoRecord, which counts as success. Any other
  // failure is returned, and the records read before it stay in the vector.
  return s.Is(FileError::kNoRecord) ? Status::Ok() : s;
}

Status AccountFile::Insert(const data::UsersRecord& account) { return file_.Add(&account); }

Status AccountFile::Find(const data::UsersRecord& stored) {
  Query query;
  query.where.push_back({"SUSPENDED", static_cast<std::int64_t>(stored.SUSPENDED)});
  query.where.push_back({"SINGERNAME", std::string(FieldText(stored.SINGERNAME))});
  query.where.push_back({"PASSWORD", std::string(FieldText(stored.PASSWORD))});
  query.where.push_back({"EMAIL", std::string(FieldText(stored.EMAIL))});
  data::UsersRecord found;
  return file_.Get(query, &found);
}

Status AccountFile::Change(const data::UsersRecord& stored, const data::UsersRecord& changed) {
  Status s = Find(stored);
  return s.ok() ? file_.Put(&changed) : s;
}

Status AccountFile::Remove(const data::UsersRecord& stored) {
  Status s = Find(stored);
  return s.ok() ? file_.Delete() : s;
}

}  // namespace quillmar::server
