#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillmar {

std::filesystem::path RuntimeDirPath() {
  if (const char* dir = std::getenv("QUILLMAR_RUN_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "quillmar";
  }
  return std::filesystem::temp_directory_path() / ("quillmar-" + std::to_string(getuid()));
}

Status EnsureRuntimeDir(std::filesystem::path* dir) {
  *dir = RuntimeDirPath();
  std::error_code ec;
  if (dir->has_parent_path()) std::filesystem::create_directories(dir->parent_path(), ec);
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return Status(errno, "Unable to create " + dir->string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir->c_str(), &st) != 0) {
    return Status(errno, "Unable to use " + dir->string() + ": " + std::strerror(errno));
  }
  // A shared temporary folder could hold a folder or link planted by another
  // user; mailslots must not be reachable by them.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return Status(EPERM, "The runtime folder " + dir->string() + " does not belong to this user");
  }
  if ((st.st_mode & 0077) != 0) ::chmod(dir->c_str(), 0700);
  return Status::Ok();
}

}  // namespace quillmar
