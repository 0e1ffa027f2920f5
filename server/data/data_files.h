// The request server's five data files, per thread.
//
// Every thread that uses a file has its own record buffer and its own open
// state (its own database connection); a thread sees only its own opens.
// The managers come into being at a thread's first use (DctInit) and close
// their files when the thread ends.
#pragma once

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/csv_file.h"
#include "platform/record_file.h"
#include "common/records/layouts.h"

namespace quillmar::data {

// Where the files live: set by start-up before any other thread runs; the
// account export's file changes when the operator picks one.
struct DataPaths {
  std::filesystem::path folder;        // the data folder
  std::filesystem::path song_book;     // folder + "SongList.tps"
  std::filesystem::path request_file;  // folder + "Remote.tps"
  std::filesystem::path export_file;   // the account export the operator picks
};
// Replaces the paths whole. Any thread.
void SetDataPaths(DataPaths paths);
// The paths in force, as a read-only snapshot that a swap leaves as it is.
// Any thread.
std::shared_ptr<const DataPaths> GetDataPaths();
// The paths of a data folder.
DataPaths PathsForFolder(const std::filesystem::path& folder);

// One data file of one thread.
class FileManager {
 public:
  // Where a file's name comes from.
  enum class Source { SongBook, RequestFile, ExportFile, Fixed };

  virtual ~FileManager() = default;
  const std::string& label() const { return label_; }
  std::filesystem::path path() const;
  bool may_create() const { return may_create_; }

  // Opens the file; a file that is open already stays open. Files that may
  // be created are created empty when missing.
  virtual Status Open(Access access) = 0;
  virtual void Close() = 0;
  virtual bool is_open() const = 0;

 protected:
  FileManager(std::string label, Source source, std::string fixed_name, bool may_create)
      : label_(std::move(label)), source_(source), fixed_name_(std::move(fixed_name)),
        may_create_(may_create) {}

 private:
  std::string label_;
  Source source_;
  std::string fixed_name_;
  bool may_create_;
};

// A record file with its record buffer.
template <typename Record>
class RecordFileManager : public FileManager {
 public:
  RecordFileManager(std::string label, const RecordLayout& layout, Source source,
                    std::string fixed_name, bool may_create)
      : FileManager(std::move(label), source, std::move(fixed_name), may_create), file_(layout) {
    static_assert(std::is_trivially_copyable_v<Record>);
    ClearRecord(layout, &record_);
  }
  Status Open(Access access) override {
    if (file_.is_open()) return Status::Ok();
    return file_.Open(path(), access, may_create() ? Create::IfMissing : Create::No);
  }
  void Close() override { file_.Close(); }
  bool is_open() const override { return file_.is_open(); }

  RecordFile& file() { return file_; }
  Record& record() { return record_; }

 private:
  RecordFile file_;
  Record record_{};
};

// The comma-separated account export.
class ExportFileManager : public FileManager {
 public:
  ExportFileManager() : FileManager("ExportFile", Source::ExportFile, "", true) {
    std::memset(&record_, ' ', sizeof record_);
  }
  Status Open(Access access) override;  // creates or empties the file
  void Close() override { (void)writer_.Close(); }
  // Closes the file and says whether everything written reached it.
  Status Finish() { return writer_.Close(); }
  bool is_open() const override { return writer_.is_open(); }
  // Writes the record buffer as one line: name, e-mail, password.
  Status Add();
  ExportFileRecord& record() { return record_; }

 private:
  CsvWriter writer_;
  ExportFileRecord record_{};
};

struct ThreadFiles {
  ThreadFiles();
  RecordFileManager<SongListRecord> SongList;
  RecordFileManager<RemoteRecord> Remote;
  RecordFileManager<UsersRecord> Users;
  RecordFileManager<HistoryRecord> History;
  ExportFileManager ExportFile;
};

// The calling thread's managers, made at its first use.
ThreadFiles& Files();
// Makes the calling thread's managers now (start of a thread).
void DctInit();
// Closes the calling thread's files and frees its managers.
void DctKill();
// The calling thread's file whose label equals `label` without regard to
// case ("songlist", "remote", "users", "history", "exportfile"), or null.
FileManager* FileByLabel(std::string_view label);

}  // namespace quillmar::data
