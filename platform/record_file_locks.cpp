#include "platform/record_file_locks.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/record_file.h"

namespace quillmar {
namespace {

// Lock takers share it; a closing file holds it alone. Writers are
// preferred so that a close is not kept waiting by a stream of lock calls.
// No thread holds it while it calls back into this layer.
pthread_rwlock_t g_close_guard;

sqlite3_vfs* g_real = nullptr;  // the file layer underneath
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// SQLite gives each open file szOsFile bytes: this header, then the file of
// the layer underneath.
struct GuardedFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<GuardedFile*>(f)->real; }
const sqlite3_io_methods* Under(sqlite3_file* f) { return Real(f)->pMethods; }

class Shared {
 public:
  Shared() { pthread_rwlock_rdlock(&g_close_guard); }
  ~Shared() { pthread_rwlock_unlock(&g_close_guard); }
};
class Alone {
 public:
  Alone() { pthread_rwlock_wrlock(&g_close_guard); }
  ~Alone() { pthread_rwlock_unlock(&g_close_guard); }
};

int Close(sqlite3_file* f) {
  Alone alone;
  return Under(f)->xClose(Real(f));
}
int Lock(sqlite3_file* f, int level) {
  Shared shared;
  return Under(f)->xLock(Real(f), level);
}

// Everything else goes straight through.
int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return Under(f)->xRead(Real(f), out, n, at);
}
int Write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return Under(f)->xWrite(Real(f), in, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Under(f)->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) { return Under(f)->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Under(f)->xFileSize(Real(f), size); }
int Unlock(sqlite3_file* f, int level) { return Under(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Under(f)->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Under(f)->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Under(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Under(f)->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (Under(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return Under(f)->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (Under(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return Under(f)->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  if (Under(f)->iVersion >= 2) Under(f)->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int remove) {
  if (Under(f)->iVersion < 2) return SQLITE_OK;
  return Under(f)->xShmUnmap(Real(f), remove);
}
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  *out = nullptr;
  if (Under(f)->iVersion < 3) return SQLITE_OK;
  return Under(f)->xFetch(Real(f), at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  if (Under(f)->iVersion < 3) return SQLITE_OK;
  return Under(f)->xUnfetch(Real(f), at, p);
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* guarded = reinterpret_cast<GuardedFile*>(f);
  guarded->real = reinterpret_cast<sqlite3_file*>(guarded + 1);
  guarded->real->pMethods = nullptr;
  int rc = g_real->xOpen(g_real, name, guarded->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even after a failed open.
  guarded->base.pMethods = guarded->real->pMethods ? &g_methods : nullptr;
  return rc;
}

void Install() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&g_close_guard, &attr);
  pthread_rwlockattr_destroy(&attr);

  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) return;
  g_methods = sqlite3_io_methods{3,        Close,     Read,       Write,          Truncate,
                                 Sync,     FileSize,  Lock,       Unlock,         CheckReservedLock,
                                 FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock,
                                 ShmBarrier, ShmUnmap, Fetch,      Unfetch};
  // The layer underneath serves every call that is not about one file.
  g_vfs = *g_real;
  g_vfs.zName = "unix-close-guard";
  g_vfs.szOsFile = static_cast<int>(sizeof(GuardedFile)) + g_real->szOsFile;
  g_vfs.xOpen = Open;
  g_vfs.pNext = nullptr;
  sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace

void GuardRecordFileLocks() {
  static std::once_flag once;
  std::call_once(once, Install);
}

SharedReadFile::~SharedReadFile() { Close(); }

Status SharedReadFile::Error(int sqlite_code) const {
  FileError code = (sqlite_code & 0xFF) == SQLITE_CANTOPEN ? FileError::kNotFound : FileError::kSystem;
  return Status(code, std::string(FileErrorText(code)) + " (" + path_.string() + ": " +
                          sqlite3_errstr(sqlite_code) + ")");
}

Status SharedReadFile::Open(const std::filesystem::path& path) {
  Close();
  path_ = path;
  // The reasons an open fails, in the words the record files use.
  struct stat st {};
  const int error = ::stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    FileError code = error == ENOENT || error == ENOTDIR ? FileError::kNotFound
                 : error == EACCES || error == EISDIR ? FileError::kAccessDenied
                 : FileError::kSystem;
    return Status(code, std::string(FileErrorText(code)) + " (" + path.string() + ")");
  }
  GuardRecordFileLocks();
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  // The full name, as SQLite's own connections name the file, so that the
  // layer underneath finds the descriptors and locks it keeps for it.
  std::string full(static_cast<std::size_t>(vfs->mxPathname) + 1, '\0');
  int rc = vfs->xFullPathname(vfs, path.c_str(), static_cast<int>(full.size()), full.data());
  if (rc != SQLITE_OK) return Error(rc);
  full.resize(std::strlen(full.c_str()));
  name_ = full;
  name_.append(4, '\0');  // SQLite may look for parameters behind a name
  auto* file = static_cast<sqlite3_file*>(std::calloc(1, static_cast<std::size_t>(vfs->szOsFile)));
  if (file == nullptr) return Status(FileError::kSystem, FileErrorText(FileError::kSystem));
  int out_flags = 0;
  rc = vfs->xOpen(vfs, name_.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &out_flags);
  if (rc != SQLITE_OK) {
    if (file->pMethods) file->pMethods->xClose(file);
    std::free(file);
    return Error(rc);
  }
  file_ = file;
  status_ = st;
  return Status::Ok();
}

Status SharedReadFile::Read(void* out, std::size_t size, std::int64_t offset, std::size_t* got) {
  *got = 0;
  if (!file_) return Status(FileError::kNotOpen, FileErrorText(FileError::kNotOpen));
  const std::int64_t there = std::max<std::int64_t>(this->size() - offset, 0);
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(size), there), 1 << 30));
  if (want == 0) return Status::Ok();
  int rc = file_->pMethods->xRead(file_, out, static_cast<int>(want), offset);
  // A file that shrank since it was opened reads short, and fails.
  if (rc != SQLITE_OK) return Error(rc);
  *got = want;
  return Status::Ok();
}

void SharedReadFile::Close() {
  if (!file_) return;
  if (file_->pMethods) file_->pMethods->xClose(file_);
  std::free(file_);
  file_ = nullptr;
  name_.clear();
  status_ = {};
}

}  // namespace quillmar
