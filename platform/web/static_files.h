// Files of the web folder. A requested name is resolved strictly inside the
// folder: percent escapes are decoded once, and a name holding "..", ".",
// an empty or hidden segment, a backslash, a NUL or another control byte is
// rejected; below the folder no symbolic link is followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace quillmar::web {

enum class FileLookup { Ok, BadName, NotFound };

// Reads the file that `name` ("/images/logo.gif?v=1": the query is ignored)
// names under `web_folder` into *content, at most `max_bytes`.
FileLookup ReadWebFile(const std::filesystem::path& web_folder, std::string_view name,
                       std::string* content, std::size_t max_bytes = 16 * 1024 * 1024);

// The small files of the web folder as they were last read: every page
// asks for the same style sheets, scripts and pictures, and looking each
// up and reading it anew for every request cost more than the rest of a
// static reply. A file is read again once its copy is kRecheckMs old, so
// a file changed in the folder is served within that time; a name that
// names no file is looked up every time. Any thread.
class WebFileCache {
 public:
  static constexpr std::int64_t kRecheckMs = 1000;
  static constexpr std::size_t kMaxFileBytes = 256 * 1024;  // larger files are read each time
  static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

  explicit WebFileCache(const Clock& clock = SystemClock()) : clock_(clock) {}

  // ReadWebFile() through the copies.
  FileLookup Read(const std::filesystem::path& web_folder, std::string_view name,
                  std::shared_ptr<const std::string>* content);

 private:
  struct Copy {
    std::shared_ptr<const std::string> content;
    std::int64_t read_ms;
  };
  const Clock& clock_;
  Mutex mutex_;
  std::unordered_map<std::string, Copy> copies_ GUARDED_BY(mutex_);  // by folder and name without the query
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

// The content type for a file name by its extension; `fallback` for
// extensions the server does not know.
std::string ContentTypeFor(std::string_view name, std::string_view fallback);
// Whether files of that name are page templates (their part tags are
// expanded): ".htm" and ".html".
bool IsTemplateName(std::string_view name);

}  // namespace quillmar::web
