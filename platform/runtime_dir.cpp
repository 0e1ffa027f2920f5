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
    return Status::System(errno, "Unable to create " + dir->string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir->c_str(), &st) != 0) {
    return Status::System(errno, "Unable to use " + dir->string() + ": " + std::strerror(errno));
  }
  // A shared temporary folder could hold a folder or link planted by another
  // user; mailslots must not be reachable by them.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return Status::System(EPERM, "The runtime folder " + dir->string() + " does not belong to this user");
  }
  if ((st.st_mode & 0077) != 0) ::chmod(dir->c_str(), 0700);
  return Status::Ok();
}

namespace {

bool PrivateFolderOfOurs(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 0777) == 0700;
}

}  // namespace

Status PrepareXdgRuntimeDir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && PrivateFolderOfOurs(xdg)) {
    return Status::Ok();
  }
  std::filesystem::path run;
  Status s = EnsureRuntimeDir(&run);
  if (!s.ok()) return s;
  const std::filesystem::path xdg = run / "xdg";
  if (::mkdir(xdg.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::System(errno, "Unable to create " + xdg.string() + ": " + std::strerror(errno));
  }
  // The folder sits in our private runtime folder, so only we could have
  // made it; a mode changed since is set back.
  if (::chmod(xdg.c_str(), 0700) != 0 || !PrivateFolderOfOurs(xdg.c_str())) {
    return Status::System(EPERM, "The runtime folder " + xdg.string() + " is not private to this user");
  }
  ::setenv("QUILLMAR_RUN_DIR", run.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  return Status::Ok();
}

}  // namespace quillmar
