#include "platform/record_file.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "platform/calendar.h"
#include "platform/record_file_locks.h"
#include "platform/text.h"

namespace quillmar {
namespace {

std::uint32_t LoadLE(const unsigned char* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

void StoreLE(unsigned char* p, std::size_t n, std::uint32_t v) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string Ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string ColumnList(const RecordLayout& layout) {
  std::string out;
  for (const auto& f : layout.fields) {
    if (!out.empty()) out += ',';
    out += Ident(f.name);
  }
  return out;
}

const FieldSpec* FindField(const RecordLayout& layout, std::string_view name) {
  for (const auto& f : layout.fields) {
    if (EqualsNoCase(f.name, name)) return &f;
  }
  return nullptr;
}

const KeySpec* FindKey(const RecordLayout& layout, std::string_view name) {
  for (const auto& k : layout.keys) {
    if (EqualsNoCase(k.name, name)) return &k;
  }
  return nullptr;
}

// "+TITLE,-FLAGGED" as SQL: "TITLE" COLLATE NOCASE, "FLAGGED" DESC
std::string KeyColumns(const RecordLayout& layout, const KeySpec& key) {
  std::string out;
  std::string_view rest = key.components;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    bool descending = !part.empty() && part.front() == '-';
    if (!part.empty() && (part.front() == '-' || part.front() == '+')) part.remove_prefix(1);
    const FieldSpec* f = FindField(layout, part);
    if (!f) continue;
    if (!out.empty()) out += ',';
    out += Ident(f->name);
    if (f->type == FieldType::Text) out += " COLLATE NOCASE";
    if (descending) out += " DESC";
  }
  return out;
}

// The system's own upper-casing inside queries. SQLite's NOCASE folds only
// ASCII letters, so texts with other letters are compared through this.
void UpperFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string upper = Cp1252ToUtf8(Upper(Utf8ToCp1252(text)));
  sqlite3_result_text(ctx, upper.c_str(), static_cast<int>(upper.size()), SQLITE_TRANSIENT);
}

bool HasNonAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

const char* FileErrorText(FileError code) {
  switch (code) {
    case FileError::kNotFound: return "File Not Found";
    case FileError::kAccessDenied: return "Access Denied";
    case FileError::kLocked: return "File Is Locked";
    case FileError::kNoRecord: return "Record Not Available";
    case FileError::kRecordNotFound: return "Record Not Found";
    case FileError::kNotOpen: return "File Not Open";
    case FileError::kBadLayout: return "Invalid Record Declaration";
    default: return "File System Error";
  }
}

void ClearRecord(const RecordLayout& layout, void* record) {
  auto* base = static_cast<unsigned char*>(record);
  std::memset(base, 0, layout.record_size);
  for (const auto& f : layout.fields) {
    if (f.type == FieldType::Text) std::memset(base + f.offset, ' ', f.size);
  }
}

RecordFile::RecordFile(const RecordLayout& layout) : layout_(layout) {}

RecordFile::~RecordFile() { Close(); }

void RecordFile::set_lock_timeout_ms(int ms) { lock_timeout_ms_ = ms; }

// SQLite's own timed wait naps 1, 2, 5, 10 ... up to 100 ms between looks,
// so a writer that finds the lock taken for a few milliseconds often sleeps
// for tens more. These naps start at 100 us and stay at 1 ms.
int RecordFile::BusyWait(void* self, int count) {
  auto* file = static_cast<RecordFile*>(self);
  std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  if (count == 0) file->busy_since_us_ = now;
  std::int64_t left = std::int64_t{file->lock_timeout_ms_} * 1000 - (now - file->busy_since_us_);
  if (left <= 0) return 0;
  std::int64_t nap = count < 4 ? std::int64_t{100} << count : 1000;
  ::usleep(static_cast<useconds_t>(std::min(nap, left)));
  return 1;
}

Status RecordFile::Error(int sqlite_code, std::string_view what) const {
  FileError code = FileError::kSystem;
  switch (sqlite_code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: code = FileError::kLocked; break;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: code = FileError::kAccessDenied; break;
    case SQLITE_CANTOPEN: code = FileError::kNotFound; break;
    default: break;
  }
  std::string text = FileErrorText(code);
  text += " (" + path_.string();
  if (code == FileError::kSystem || code == FileError::kAccessDenied) {
    text += ": ";
    text += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(sqlite_code);
  }
  text += ")";
  (void)what;
  return Status(code, text);
}

Status RecordFile::Open(const std::filesystem::path& path, Access access, Create create) {
  Close();
  path_ = path;
  read_only_ = access == Access::ReadOnly;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && (errno != ENOENT || create == Create::No)) {
    FileError code = errno == ENOENT ? FileError::kNotFound
                 : errno == EACCES ? FileError::kAccessDenied
                 : FileError::kSystem;
    return Status(code, std::string(FileErrorText(code)) + " (" + path.string() + ")");
  }
  if (exists && S_ISDIR(st.st_mode)) {
    return Status(FileError::kAccessDenied,
                  std::string(FileErrorText(FileError::kAccessDenied)) + " (" + path.string() + ")");
  }
  GuardRecordFileLocks();
  bool creating = !exists;
  // A reader opens the file for writing as well and is kept from writing by
  // query_only. A connection opened read-only cannot roll back a journal it
  // finds without a writer, so a write left half done by a program that died
  // made every read fail with "attempt to write a readonly database" until a
  // writer came; SQLite may also take the journal of a write that ends just
  // as it looks for such a one. A writable connection takes the write lock,
  // rolls a left journal back or finds it gone, and reads on. A file the user
  // may not write is still opened, read-only, by SQLite itself.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE;
  if (creating) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Status s = Error(rc, "open");
    Close();
    return s;
  }
  // The identity is taken before the open: should the file be replaced in
  // between, StillAt() tells the next transaction so instead of missing it.
  if (creating && ::stat(path.c_str(), &st) != 0) st = {};
  device_ = st.st_dev;
  inode_ = st.st_ino;
  sqlite3_busy_handler(db_, &RecordFile::BusyWait, this);
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_create_function(db_, "quillmar_upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          UpperFunction, nullptr, nullptr);
  Status s = CheckSchema(creating || (!read_only_ && create == Create::IfMissing));
  if (s.ok() && !read_only_) s = EnsureIndexes();
  if (s.ok() && read_only_) {
    // After the table is made in a file that a reader found missing.
    rc = sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) s = Error(rc, "open");
  }
  if (!s.ok()) {
    Close();
    return s;
  }
  return Status::Ok();
}

// The table's columns in upper case; empty when there is no such table.
Status RecordFile::ReadColumns(std::set<std::string>* columns) {
  columns->clear();
  std::string sql = "PRAGMA table_info(" + Ident(layout_.table) + ")";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return Error(rc, "schema");
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    columns->insert(Upper(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))));
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? Status::Ok() : Error(rc, "schema");
}

Status RecordFile::CheckSchema(bool may_create) {
  std::set<std::string> columns;
  Status s = ReadColumns(&columns);
  if (!s.ok()) return s;
  if (columns.empty() && may_create) {
    // Several threads or programs may find the file new at once: the write
    // lock makes one of them create the table and the others find it made.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Error(rc, "create");
    s = ReadColumns(&columns);
    if (s.ok() && columns.empty()) s = CreateTable();
    int end = sqlite3_exec(db_, s.ok() ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    if (s.ok() && end != SQLITE_OK) s = Error(end, "create");
    if (!s.ok()) return s;
    if (columns.empty()) return Status::Ok();  // made just now, with every column
  }
  if (columns.empty()) {
    return Status(FileError::kBadLayout, std::string(FileErrorText(FileError::kBadLayout)) +
                                              " (" + path_.string() + ": no table " +
                                              std::string(layout_.table) + ")");
  }
  for (const auto& f : layout_.fields) {
    if (!columns.count(Upper(f.name))) {
      return Status(FileError::kBadLayout, std::string(FileErrorText(FileError::kBadLayout)) +
                                                " (" + path_.string() + ": no column " +
                                                std::string(f.name) + ")");
    }
  }
  return Status::Ok();
}

// Makes the table in a database that holds nothing else; a database of
// another program is left alone. Runs inside the caller's transaction.
Status RecordFile::CreateTable() {
  sqlite3_stmt* count = nullptr;
  int tables = -1;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &count, nullptr);
  if (rc == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) tables = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  if (rc != SQLITE_OK) return Error(rc, "create");
  if (tables != 0) {
    return Status(FileError::kBadLayout, std::string(FileErrorText(FileError::kBadLayout)) +
                                              " (" + path_.string() + ": no table " +
                                              std::string(layout_.table) + ")");
  }
  std::string ddl = "CREATE TABLE " + Ident(layout_.table) + " (";
  bool first = true;
  for (const auto& f : layout_.fields) {
    if (!first) ddl += ", ";
    first = false;
    ddl += Ident(f.name);
    ddl += f.type == FieldType::Text ? " TEXT" : " INTEGER";
  }
  ddl += ")";
  rc = sqlite3_exec(db_, ddl.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "create");
}

Status RecordFile::EnsureIndexes() {
  std::set<std::string> present;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='index'", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      present.insert(Upper(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))));
    }
  }
  sqlite3_finalize(stmt);
  for (const auto& key : layout_.keys) {
    std::string name = std::string(layout_.table) + "_" + std::string(key.name);
    if (present.count(Upper(name))) continue;
    std::string sql = "CREATE INDEX IF NOT EXISTS " + Ident(name) + " ON " + Ident(layout_.table) +
                      " (" + KeyColumns(layout_, key) + ")";
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Error(rc, "index");
  }
  return Status::Ok();
}

void RecordFile::EndWalk() {
  if (walk_) {
    sqlite3_finalize(walk_);
    walk_ = nullptr;
  }
}

void RecordFile::Close() {
  EndWalk();
  if (insert_) {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
  }
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  current_rowid_ = 0;
}

bool RecordFile::StillAt(const std::filesystem::path& path) const {
  struct stat st {};
  return db_ != nullptr && ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

Status RecordFile::KeepOpen(const std::filesystem::path& path, Access access, Create create,
                            bool* opened) {
  const bool again = !StillAt(path);
  if (opened) *opened = again;
  return again ? Open(path, access, create) : Status::Ok();
}

Status RecordFile::UseWriteAheadLog() {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  int rc = sqlite3_exec(db_, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Error(rc, "journal");
  std::string mode;
  Status s = JournalMode("PRAGMA journal_mode=WAL", &mode);
  if (!s.ok()) return s;
  // SQLite answers with the mode it kept when it could not switch (another
  // connection in the middle of a write).
  if (!EqualsNoCase(mode, "wal")) return Error(SQLITE_BUSY, "journal");
  return Status::Ok();
}

Status RecordFile::UseRollbackJournal() {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  EndWalk();  // a walk's read would keep the log in use
  std::string mode;
  Status s = JournalMode("PRAGMA journal_mode", &mode);
  if (!s.ok() || !EqualsNoCase(mode, "wal")) return s;
  // The log written back first, so that the file holds every record even
  // when it cannot leave the log (a reader in the middle of a read, or
  // another connection that keeps the file open). A checkpoint that could
  // not finish reports so in its first column and leaves the rest in the
  // log, where the next connection finds it; leaving the log then
  // finishes it, once it has the file to itself.
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return Error(rc, "checkpoint");
  // Leaving the log rewrites the file's first page from this connection's
  // cache, and a commit in write-ahead mode leaves the file's change counter
  // as it was, so a page that another connection changed since this one
  // read it would look current and be written back as it was before
  // (records taken out by the host came back). With the cache dropped the
  // page is read anew, under the lock that leaving the log takes.
  sqlite3_db_release_memory(db_);
  s = JournalMode("PRAGMA journal_mode=DELETE", &mode);
  if (!s.ok()) return s;
  if (!EqualsNoCase(mode, "delete")) return Error(SQLITE_BUSY, "journal");
  return Status::Ok();
}

Status RecordFile::JournalMode(const char* pragma, std::string* mode) {
  mode->clear();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, pragma, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    *mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "journal");
}

Status RecordFile::Records(std::int64_t* count) {
  return Aggregate("count(*)", "count", count);
}

Status RecordFile::SetCachePages(int pages) {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  const std::string sql = "PRAGMA cache_size = " + std::to_string(std::max(pages, 1));
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "cache size");
}

Status RecordFile::HighestRecordNumber(std::int64_t* number) {
  return Aggregate("max(rowid)", "highest record number", number);
}

Status RecordFile::Aggregate(std::string_view expression, std::string_view what,
                             std::int64_t* value) {
  *value = 0;
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  std::string sql = "SELECT " + std::string(expression) + " FROM " + Ident(layout_.table);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) *value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW ? Status::Ok() : Error(rc, what);
}

Status RecordFile::Set(const Query& query) {
  EndWalk();
  current_rowid_ = 0;
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  walk_fields_.clear();
  std::string columns;
  for (const std::string& name : query.fields) {
    const FieldSpec* f = FindField(layout_, name);
    if (!f) {
      return Status(FileError::kBadLayout, "No field " + name + " in " + std::string(layout_.table));
    }
    walk_fields_.push_back(f);
    columns += "," + Ident(f->name);
  }
  std::string sql = "SELECT rowid" + (columns.empty() ? "," + ColumnList(layout_) : columns) +
                    " FROM " + Ident(layout_.table);
  // Record numbers are this program's own integers, never outside text,
  // so they go into the statement as numbers.
  std::string bounds;
  if (query.first_record > 0) bounds += " AND rowid >= " + std::to_string(query.first_record);
  if (query.last_record > 0) bounds += " AND rowid <= " + std::to_string(query.last_record);
  if (!bounds.empty()) sql += " WHERE" + bounds.substr(4);
  for (std::size_t i = 0; i < query.where.size(); ++i) {
    const FieldSpec* f = FindField(layout_, query.where[i].field);
    if (!f) {
      return Status(FileError::kBadLayout, "No field " + query.where[i].field + " in " +
                                                std::string(layout_.table));
    }
    sql += i == 0 && bounds.empty() ? " WHERE " : " AND ";
    const auto* text = std::get_if<std::string>(&query.where[i].value);
    if (f->type != FieldType::Text) {
      sql += Ident(f->name) + " = ?";
    } else if (text && HasNonAscii(*text)) {
      sql += "quillmar_upper(" + Ident(f->name) + ") = quillmar_upper(?)";
    } else {
      // ASCII letters fold only to ASCII letters, so NOCASE (and the key's
      // index) decides exactly.
      sql += Ident(f->name) + " = ? COLLATE NOCASE";
    }
  }
  sql += " ORDER BY ";
  if (!query.order_key.empty()) {
    const KeySpec* key = FindKey(layout_, query.order_key);
    if (!key) {
      return Status(FileError::kBadLayout, "No key " + query.order_key + " in " +
                                                std::string(layout_.table));
    }
    sql += KeyColumns(layout_, *key) + ",";
  }
  sql += "rowid";
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &walk_, nullptr);
  if (rc != SQLITE_OK) {
    EndWalk();
    return Error(rc, "select");
  }
  for (std::size_t i = 0; i < query.where.size(); ++i) {
    const auto& v = query.where[i].value;
    if (const auto* text = std::get_if<std::string>(&v)) {
      std::string utf8 = Cp1252ToUtf8(Clip(*text));
      sqlite3_bind_text(walk_, static_cast<int>(i + 1), utf8.c_str(), static_cast<int>(utf8.size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(walk_, static_cast<int>(i + 1), std::get<std::int64_t>(v));
    }
  }
  return Status::Ok();
}

Status RecordFile::Next(void* record) {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  if (!walk_) return Status(FileError::kNoRecord, FileErrorText(FileError::kNoRecord));
  int rc = sqlite3_step(walk_);
  if (rc == SQLITE_ROW) {
    current_rowid_ = sqlite3_column_int64(walk_, 0);
    if (walk_fields_.empty()) {
      ReadRecord(walk_, 1, record);
    } else {
      ReadFields(walk_, 1, walk_fields_, record);
    }
    return Status::Ok();
  }
  EndWalk();
  if (rc == SQLITE_DONE) return Status(FileError::kNoRecord, FileErrorText(FileError::kNoRecord));
  return Error(rc, "read");
}

Status RecordFile::NextValues(std::span<Value> values) {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  if (!walk_) return Status(FileError::kNoRecord, FileErrorText(FileError::kNoRecord));
  const std::size_t fields = walk_fields_.empty() ? layout_.fields.size() : walk_fields_.size();
  if (values.size() != fields) {
    return Status(FileError::kBadLayout, "A walk of " + std::to_string(fields) + " fields read as " +
                                             std::to_string(values.size()));
  }
  int rc = sqlite3_step(walk_);
  if (rc != SQLITE_ROW) {
    EndWalk();
    if (rc == SQLITE_DONE) return Status(FileError::kNoRecord, FileErrorText(FileError::kNoRecord));
    return Error(rc, "read");
  }
  current_rowid_ = sqlite3_column_int64(walk_, 0);
  converted_.resize(fields);
  for (std::size_t i = 0; i < fields; ++i) {
    const FieldSpec& f = walk_fields_.empty() ? layout_.fields[i] : *walk_fields_[i];
    const int column = static_cast<int>(i) + 1;
    if (f.type != FieldType::Text) {
      values[i] = Value{{}, sqlite3_column_int64(walk_, column)};
      continue;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(walk_, column));
    std::string_view value(text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(walk_, column)) : 0);
    if (HasNonAscii(value)) {
      converted_[i] = Utf8ToCp1252(value);
      value = converted_[i];
    }
    values[i] = Value{Clip(value), 0};
  }
  return Status::Ok();
}

Status RecordFile::Get(const Query& query, void* record) {
  Status s = Set(query);
  if (!s.ok()) return s;
  s = Next(record);
  EndWalk();
  if (s.Is(FileError::kNoRecord)) {
    return Status(FileError::kRecordNotFound, FileErrorText(FileError::kRecordNotFound));
  }
  return s;
}

Status RecordFile::Add(const void* record) {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  EndWalk();
  if (!insert_) {
    std::string sql = "INSERT INTO " + Ident(layout_.table) + " (" + ColumnList(layout_) +
                      ") VALUES (";
    for (std::size_t i = 0; i < layout_.fields.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr);
    if (rc != SQLITE_OK) return Error(rc, "insert");
  }
  BindRecord(insert_, record);
  int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  if (rc != SQLITE_DONE) return Error(rc, "insert");
  current_rowid_ = sqlite3_last_insert_rowid(db_);
  return Status::Ok();
}

Status RecordFile::Put(const void* record) {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  if (current_rowid_ == 0) {
    return Status(FileError::kNoRecord, FileErrorText(FileError::kNoRecord));
  }
  std::string sql = "UPDATE " + Ident(layout_.table) + " SET ";
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
    if (i) sql += ',';
    sql += Ident(layout_.fields[i].name) + "=?";
  }
  sql += " WHERE rowid=?";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return Error(rc, "update");
  BindRecord(stmt, record);
  sqlite3_bind_int64(stmt, static_cast<int>(layout_.fields.size() + 1), current_rowid_);
  rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? Status::Ok() : Error(rc, "update");
}

Status RecordFile::Delete() {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  if (current_rowid_ == 0) {
    return Status(FileError::kNoRecord, FileErrorText(FileError::kNoRecord));
  }
  EndWalk();
  std::string sql = "DELETE FROM " + Ident(layout_.table) + " WHERE rowid=?";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return Error(rc, "delete");
  sqlite3_bind_int64(stmt, 1, current_rowid_);
  rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  current_rowid_ = 0;
  return rc == SQLITE_DONE ? Status::Ok() : Error(rc, "delete");
}

Status RecordFile::DeleteAll() {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  EndWalk();
  current_rowid_ = 0;
  const std::string sql = "DELETE FROM " + Ident(layout_.table);
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "delete");
}

Status RecordFile::BeginBatch() {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "begin");
}

Status RecordFile::CommitBatch() {
  if (!db_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "commit");
}

void RecordFile::RollbackBatch() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status RecordFile::AddAll(std::span<const void* const> records) {
  Status s = BeginBatch();
  if (!s.ok()) return s;
  for (const void* record : records) {
    s = Add(record);
    if (!s.ok()) break;
  }
  if (s.ok()) s = CommitBatch();
  // A commit that could not take the file (readers past the time-out)
  // leaves the transaction open: nothing of it may reach the file later.
  if (!s.ok()) RollbackBatch();
  return s;
}

void RecordFile::BindRecord(sqlite3_stmt* stmt, const void* record) const {
  const auto* base = static_cast<const unsigned char*>(record);
  int column = 1;
  for (const auto& f : layout_.fields) {
    const unsigned char* p = base + f.offset;
    switch (f.type) {
      case FieldType::Long:
        sqlite3_bind_int64(stmt, column, static_cast<std::int32_t>(LoadLE(p, 4)));
        break;
      case FieldType::ULong: sqlite3_bind_int64(stmt, column, LoadLE(p, 4)); break;
      case FieldType::Short:
        sqlite3_bind_int64(stmt, column, static_cast<std::int16_t>(LoadLE(p, 2)));
        break;
      case FieldType::UShort: sqlite3_bind_int64(stmt, column, LoadLE(p, 2)); break;
      case FieldType::Byte: sqlite3_bind_int64(stmt, column, p[0]); break;
      case FieldType::Date: sqlite3_bind_int64(stmt, column, UnpackDate(LoadLE(p, 4))); break;
      case FieldType::Time: sqlite3_bind_int64(stmt, column, UnpackTime(LoadLE(p, 4))); break;
      case FieldType::Text: {
        std::string utf8 =
            Cp1252ToUtf8(Clip(std::string_view(reinterpret_cast<const char*>(p), f.size)));
        sqlite3_bind_text(stmt, column, utf8.c_str(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
        break;
      }
    }
    ++column;
  }
}

namespace {

// One column of a walk into its field of the record buffer.
void ReadField(sqlite3_stmt* stmt, int column, const FieldSpec& f, unsigned char* base) {
  unsigned char* p = base + f.offset;
  if (f.type == FieldType::Text) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    std::string_view value = text ? std::string_view(text) : std::string_view();
    if (HasNonAscii(value)) {
      PutField(reinterpret_cast<char*>(p), f.size, Utf8ToCp1252(value));
    } else {
      // ASCII reads the same in both.
      PutField(reinterpret_cast<char*>(p), f.size, value);
    }
    return;
  }
  std::int64_t v = sqlite3_column_int64(stmt, column);
  switch (f.type) {
    case FieldType::Long:
    case FieldType::ULong: StoreLE(p, 4, static_cast<std::uint32_t>(v)); break;
    case FieldType::Short:
    case FieldType::UShort: StoreLE(p, 2, static_cast<std::uint32_t>(v)); break;
    case FieldType::Byte: p[0] = static_cast<unsigned char>(v); break;
    case FieldType::Date: StoreLE(p, 4, PackDate(static_cast<std::int32_t>(v))); break;
    case FieldType::Time: StoreLE(p, 4, PackTime(static_cast<std::int32_t>(v))); break;
    case FieldType::Text: break;
  }
}

}  // namespace

void RecordFile::ReadRecord(sqlite3_stmt* stmt, int first_column, void* record) const {
  auto* base = static_cast<unsigned char*>(record);
  int column = first_column;
  for (const auto& f : layout_.fields) ReadField(stmt, column++, f, base);
}

void RecordFile::ReadFields(sqlite3_stmt* stmt, int first_column,
                            std::span<const FieldSpec* const> fields, void* record) const {
  auto* base = static_cast<unsigned char*>(record);
  int column = first_column;
  for (const FieldSpec* f : fields) ReadField(stmt, column++, *f, base);
}

}  // namespace quillmar
