/*
 * Keeps the process-wide data paths in a shared snapshot that any thread can replace or read, and
 * gives each thread its own set of file managers behind a thread-local pointer. A manager works
 * out its path from the snapshot in force on every call, so a newly published folder or export
 * file applies to the next open. Files() builds the calling thread's set at first use, and DctKill
 * frees it. FileByLabel finds one of that set by label.
 */
#include "server/data/data_files.h"

#include "platform/snapshot.h"
#include "platform/text.h"

namespace quillmar::data {
namespace {

// A function-local static is built on first use, so it does not depend on the order in which
// translation units initialize their statics.
SharedSnapshot<DataPaths>& Paths() {
  static SharedSnapshot<DataPaths> paths;
  return paths;
}

// Null on each thread until Files() runs there, and null again after DctKill().
thread_local std::unique_ptr<ThreadFiles> t_files;

}  // namespace

void SetDataPaths(DataPaths paths) { Paths().Publish(std::move(paths)); }
std::shared_ptr<const DataPaths> GetDataPaths() { return Paths().Get(); }

DataPaths PathsForFolder(const std::filesystem::path& folder) {
  DataPaths p;
  p.folder = folder;
  p.song_book = folder / kSongListFileName;
  p.request_file = folder / kRemoteFileName;
  return p;
}

std::filesystem::path FileManager::path() const {
  // Holding the snapshot in a local keeps it alive while a member is read, even if another thread
  // publishes new paths meanwhile.
  const std::shared_ptr<const DataPaths> paths = GetDataPaths();
  switch (source_) {
    case Source::SongBook: return paths->song_book;
    case Source::RequestFile: return paths->request_file;
    case Source::ExportFile: return paths->export_file;
    case Source::Fixed: break;
  }
  // Fixed files join the folder and their own name, for example folder / kUsersFileName for Users.
  return paths->folder / fixed_name_;
}

Status ExportFileManager::Open(Access) {
  // An export that is already open is not truncated again, so lines added since the first Open are
  // kept.
  if (writer_.is_open()) return Status::Ok();
  return writer_.Open(path(), /*truncate=*/true);
}

Status ExportFileManager::Add() {
  return writer_.Write({std::string(FieldText(record_.NAME)), std::string(FieldText(record_.EMAIL)),
                        std::string(FieldText(record_.PASSWORD))});
}

ThreadFiles::ThreadFiles()
    : SongList("SongList", kSongListLayout, FileManager::Source::SongBook, "", false),
      Remote("Remote", kRemoteLayout, FileManager::Source::RequestFile, "", false),
      Users("Users", kUsersLayout, FileManager::Source::Fixed, kUsersFileName, true),
      History("history", kHistoryLayout, FileManager::Source::Fixed, kHistoryFileName, true) {}

ThreadFiles& Files() {
  // Lazy creation, so any call that reaches Files() first builds this thread's set.
  if (!t_files) t_files = std::make_unique<ThreadFiles>();
  return *t_files;
}

void DctInit() { (void)Files(); }

void DctKill() { t_files.reset(); }

// Compares whole labels without regard to case, so "songlists" or "user" give null. It builds this
// thread's managers if they are missing.
FileManager* FileByLabel(std::string_view label) {
  ThreadFiles& f = Files();
  for (FileManager* m : std::initializer_list<FileManager*>{&f.SongList, &f.Remote, &f.Users,
                                                            &f.History, &f.ExportFile}) {
    if (EqualsNoCase(m->label(), label)) return m;
  }
  return nullptr;
}

}  // namespace quillmar::data
