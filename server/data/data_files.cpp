#include "server/data/data_files.h"

#include "platform/text.h"

namespace quillmar::data {
namespace {

DataPaths g_paths;
thread_local std::unique_ptr<ThreadFiles> t_files;

}  // namespace

void SetDataPaths(DataPaths paths) { g_paths = std::move(paths); }
const DataPaths& GetDataPaths() { return g_paths; }

DataPaths PathsForFolder(const std::filesystem::path& folder) {
  DataPaths p;
  p.folder = folder;
  p.song_book = folder / kSongListFileName;
  p.request_file = folder / kRemoteFileName;
  return p;
}

std::filesystem::path FileManager::path() const {
  switch (source_) {
    case Source::SongBook: return g_paths.song_book;
    case Source::RequestFile: return g_paths.request_file;
    case Source::ExportFile: return g_paths.export_file;
    case Source::Fixed: break;
  }
  return g_paths.folder / fixed_name_;
}

Status ExportFileManager::Open(Access) {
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
  if (!t_files) t_files = std::make_unique<ThreadFiles>();
  return *t_files;
}

void DctInit() { (void)Files(); }

void DctKill() { t_files.reset(); }

FileManager* FileByLabel(std::string_view label) {
  ThreadFiles& f = Files();
  for (FileManager* m : std::initializer_list<FileManager*>{&f.SongList, &f.Remote, &f.Users,
                                                            &f.History, &f.ExportFile}) {
    if (EqualsNoCase(m->label(), label)) return m;
  }
  return nullptr;
}

}  // namespace quillmar::data
