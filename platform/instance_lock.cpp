#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/runtime_dir.h"

namespace quillmar {

bool IsAnotherInstanceRunning(std::string_view name) {
  std::filesystem::path dir;
  if (!EnsureRuntimeDir(&dir).ok()) return false;
  std::string path = (dir / (std::string(name) + ".lock")).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return false;  // the descriptor stays open: the lock lasts until the process ends
  }
  bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace quillmar
