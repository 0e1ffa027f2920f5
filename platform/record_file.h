// Record files ("*.tps"): keyed record files kept as SQLite 3 databases.
//
// One table per file, named after the record; one column per field, named
// exactly as the field. Numbers, bytes, dates and times are INTEGER; texts
// are UTF-8 TEXT without trailing blanks. A date column holds the day number
// (4 = 1 January 1801), a time column hundredths after midnight plus one;
// 0 means none. Record order is rowid order; the layout's keys become
// indexes that ignore case. Any database holding the table with those
// columns is a valid record file.
//
// The program works with the packed record buffers of its layouts; this
// layer maps buffer fields to columns and back. A RecordFile belongs to the
// thread that opened it (each thread has its own connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/status.h"

// SQLite's handles, declared here so that the many users of record files do
// not compile SQLite's header.
struct sqlite3;
struct sqlite3_stmt;

namespace quillmar {

enum class FieldType : std::uint8_t {
  Long,    // 32-bit signed
  ULong,   // 32-bit unsigned
  Short,   // 16-bit signed
  UShort,  // 16-bit unsigned
  Byte,    // 8-bit unsigned
  Text,    // fixed width, blank padded, Windows-1252
  Date,    // packed 4-byte date
  Time,    // packed 4-byte time
};

struct FieldSpec {
  std::string_view name;
  std::size_t offset;
  FieldType type;
  std::size_t size;
};

struct KeySpec {
  std::string_view name;
  std::string_view description;  // the text the file managers register, e.g. "Son:KTITLE"
  std::string_view components;   // "+TITLE,+ARTIST,-FLAGGED": + ascending, - descending
  bool opt;                      // records with all key fields blank are left out
};

struct RecordLayout {
  std::string_view table;
  std::size_t record_size;
  std::span<const FieldSpec> fields;
  std::span<const KeySpec> keys;
};

// Error codes of the record layer; the text of a Status names the file.
// Each keeps the number the record files' errors have always had, within
// the layer's block (see status.h).
enum class FileError : int {
  kNotFound = error_block::kRecordFile + 2,         // "File Not Found"
  kAccessDenied = error_block::kRecordFile + 5,     // "Access Denied"
  kLocked = error_block::kRecordFile + 32,          // "File Is Locked"
  kNoRecord = error_block::kRecordFile + 33,        // "Record Not Available" (end of a walk)
  kRecordNotFound = error_block::kRecordFile + 35,  // "Record Not Found"
  kNotOpen = error_block::kRecordFile + 37,         // "File Not Open"
  kBadLayout = error_block::kRecordFile + 47,       // "Invalid Record Declaration"
  kSystem = error_block::kRecordFile + 90,          // "File System Error"
};
template <>
struct ErrorDomain<FileError> {
  static constexpr int kBase = error_block::kRecordFile;
};

enum class Access { ReadOnly, ReadWrite };
enum class Create { No, IfMissing };

// A selection of records: fields equal to values (texts compared without
// regard to case or trailing blanks), ordered by one of the layout's keys
// or, without one, in record order.
struct Query {
  struct Condition {
    std::string field;
    std::variant<std::string, std::int64_t> value;  // text in Windows-1252
  };
  std::vector<Condition> where;
  std::string order_key;  // a key name of the layout, compared without case
  // The fields a walk reads into the buffer (names compared without case);
  // the buffer's other fields keep what they hold. Empty: every field.
  std::vector<std::string> fields = {};
  // Only records numbered first_record .. last_record (both included); 0
  // leaves that end open. Readers that split one walk into parts use it.
  std::int64_t first_record = 0;
  std::int64_t last_record = 0;
};

class RecordFile {
 public:
  explicit RecordFile(const RecordLayout& layout);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  const RecordLayout& layout() const { return layout_; }

  // Opens the file. A missing file is created empty only with
  // Create::IfMissing. A file that is not a database, or lacks the table or
  // one of its columns, gives kBadLayout or kSystem.
  Status Open(const std::filesystem::path& path, Access access, Create create = Create::No);
  void Close();
  bool is_open() const { return db_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }
  // Whether `path` still names the file that is open: false once that file
  // was removed or another one put in its place. A program that keeps a
  // file open from one transaction to the next asks before each.
  bool StillAt(const std::filesystem::path& path) const;
  // Opens `path` unless the file open is still the one it names (StillAt):
  // a program that keeps a file open from one transaction to the next calls
  // it before each, and so follows a file removed or replaced meanwhile.
  // `*opened` (when given) tells whether the file was opened anew.
  Status KeepOpen(const std::filesystem::path& path, Access access, Create create,
                  bool* opened = nullptr);

  // Keeps the open file's changes in a write-ahead log beside it ("-wal")
  // from now on, for every program that opens it, with a sync of the log
  // at every commit: a commit costs one sync instead of the four of a
  // rollback journal. While a program has the file open its newest records
  // may live in the log; the last program to close it writes them back, so
  // a closed file is whole again. Only for files of programs on this
  // machine (the log's index lives in shared memory).
  //
  // Either way a commit of this connection that returned survives a power
  // cut: should the file keep its rollback journal (kLocked while another
  // connection is in the middle of a write; ask again later), the folder is
  // synced once the journal is deleted, which is what commits a write
  // there; without that sync a power cut could bring the journal back and
  // undo the write.
  Status UseWriteAheadLog();
  // The way back, for a program that ends: writes the log back into the
  // file, empties it and returns the file to a rollback journal, so that
  // the closed file stands alone again (a copy of it holds every record and
  // needs nothing beside it). Leaving the log needs the file to itself;
  // while another connection has it open (every connection to a file in
  // write-ahead mode holds it open shared, also between transactions) it
  // gives kLocked once the lock timeout has passed, and the file keeps its
  // log, with every record that could be written back in the file itself.
  // A file in rollback-journal mode already is left as it is.
  Status UseRollbackJournal();

  // How many pages of the open file are kept in memory once read (the
  // driver's default holds about 2 MB). A reader that walks the file once,
  // front to back, reads each page once and needs only a few: a small
  // cache spares it the memory.
  Status SetCachePages(int pages);

  // How long a locked file is waited for before kLocked (default 10 s).
  // The wait looks again every millisecond at most: another program holds
  // the lock for one commit at a time, and a longer nap would keep this
  // one waiting well after the lock is free.
  void set_lock_timeout_ms(int ms);

  Status Records(std::int64_t* count);
  // The highest record number in use, 0 for an empty file: at least the
  // count (numbers of removed records stay unused), found without reading
  // the records, so a reader can size its buffers before a walk.
  Status HighestRecordNumber(std::int64_t* number);

  // A walk: Set() chooses the records, Next() fills the buffer with the next
  // one and gives kNoRecord after the last. A walk holds a read lock on the
  // file until it ends or the next Set(), Add() or Close().
  Status Set(const Query& query = {});
  Status Next(void* record);
  // The next record as values of the walk's fields (Query::fields, in that
  // order; `values` holds one for each) without a record buffer: texts in
  // Windows-1252 without trailing blanks and not cut to their width, valid
  // until the next call; numbers as they are. For a reader that copies
  // the texts elsewhere anyway. Gives kNoRecord after the last.
  struct Value {
    std::string_view text;
    std::int64_t number = 0;
  };
  Status NextValues(std::span<Value> values);
  // The first record of a query, or kRecordNotFound.
  Status Get(const Query& query, void* record);

  Status Add(const void* record);
  // Rewrites or deletes the record that Next() or Get() read last.
  Status Put(const void* record);
  Status Delete();
  // Deletes every record of the file.
  Status DeleteAll();

  // Many Add() calls as one transaction (the stand-in host's bulk writes).
  Status BeginBatch();
  Status CommitBatch();
  // Undoes what the batch changed; a batch that the file's driver ended
  // already is left as it is.
  void RollbackBatch();
  // Adds `records` in this order as one transaction: all of them, or none
  // when any step fails. Ok means that the commit returned, so the records
  // are on disk.
  Status AddAll(std::span<const void* const> records);

 private:
  Status Error(int sqlite_code, std::string_view what) const;
  // Runs a journal_mode pragma; the mode it answers goes to *mode.
  Status JournalMode(const char* pragma, std::string* mode);
  // One number over the whole table: SELECT <expression> FROM the table.
  Status Aggregate(std::string_view expression, std::string_view what, std::int64_t* value);
  Status ReadColumns(std::set<std::string>* columns);
  Status CheckSchema(bool may_create);
  Status CreateTable();
  Status EnsureIndexes();
  void EndWalk();
  void BindRecord(sqlite3_stmt* stmt, const void* record) const;
  void ReadRecord(sqlite3_stmt* stmt, int first_column, void* record) const;
  static int BusyWait(void* self, int count);
  void ReadFields(sqlite3_stmt* stmt, int first_column, std::span<const FieldSpec* const> fields,
                  void* record) const;

  const RecordLayout& layout_;
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
  std::vector<const FieldSpec*> walk_fields_;  // what Next() reads; empty: every field
  std::vector<std::string> converted_;         // NextValues' texts that were not ASCII
  sqlite3_stmt* insert_ = nullptr;
  std::int64_t current_rowid_ = 0;
  int lock_timeout_ms_ = 10'000;
  std::int64_t busy_since_us_ = 0;  // when the present wait for a lock began
  bool read_only_ = true;
  // The open file's identity, as its name showed it before the open.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// Clears a record buffer: numbers, dates and times 0, texts blank.
void ClearRecord(const RecordLayout& layout, void* record);

// Text of a record-layer error code ("File Not Found", ...).
const char* FileErrorText(FileError code);

}  // namespace quillmar
