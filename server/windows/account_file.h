// The account windows' own view of the performer accounts ("User.tps"):
// a connection of their own, apart from the request threads' ones, so a
// kiosk may add an account while the operator edits another.
//
// An account is found again by its whole stored content: the password
// field holds a salted hash, so two accounts never store the same content
// unless they are the same in every field, and then either one is the one
// meant.
//
// Belongs to the thread that opened it (the GUI thread).
#pragma once

#include <vector>

#include "platform/record_file.h"
#include "platform/status.h"
#include "common/records/layouts.h"

namespace quillmar::server {

class AccountFile {
 public:
  AccountFile();

  // Opens "User.tps" in the data folder for reading and writing; a missing
  // file is created empty.
  Status Open();
  void Close() { file_.Close(); }
  bool is_open() const { return file_.is_open(); }

  // Every account, in the order of the stage-name key (letter case
  // ignored). The walk ends before this returns, so the file is not held.
  Status List(std::vector<data::UsersRecord>* accounts);
  Status Insert(const data::UsersRecord& account);
  // Rewrites or deletes the stored account whose content is `stored`;
  // "Record Not Found" when it is no longer there.
  Status Change(const data::UsersRecord& stored, const data::UsersRecord& changed);
  Status Remove(const data::UsersRecord& stored);

  RecordFile& file() { return file_; }

 private:
  Status Find(const data::UsersRecord& stored);

  RecordFile file_;
};

}  // namespace quillmar::server
