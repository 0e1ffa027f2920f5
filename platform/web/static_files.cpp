/*
 * Resolves a request name to a regular file strictly inside a web folder and reads it, with a
 * cache of small files on top. ReadWebFile decodes percent escapes once and lets SplitSafe vet
 * each segment. It then reaches the file by opening one directory after another with openat,
 * following no symbolic link. WebFileCache::Read serves a young copy, or else calls ReadWebFile
 * outside its lock and replaces or drops the copy by the result.
 */
#include "platform/web/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/text.h"
#include "platform/web/http_wire.h"

namespace quillmar::web {
namespace {

// Owns one descriptor and closes it on destruction, or when another descriptor is moved in.
// Copying is deleted so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Splits a decoded path into its segments; false when one is not allowed.
bool SplitSafe(std::string_view path, std::vector<std::string>* segments) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return false;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // An empty segment ("a//b") or a trailing "/" names no file.
    if (seg.empty() || seg.front() == '.') return false;
    // Bytes below 0x20, DEL and backslash are refused in every segment after decoding, so an
    // escaped "%5c" is caught here too.
    for (char c : seg) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '\\') return false;
    }
    segments->emplace_back(seg);
  }
  return true;
}

std::string_view Extension(std::string_view name) {
  // Only the last segment counts: "/dir.d/file" has no extension, and "/a/b.PNG?v=1" gives "PNG".
  name = name.substr(0, name.find('?'));
  std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

FileLookup ReadWebFile(const std::filesystem::path& web_folder, std::string_view name,
                       std::string* content, std::size_t max_bytes) {
  std::string_view raw_path = name.substr(0, name.find('?'));
  // A NUL or a backslash anywhere, escaped or not, is refused before decoding
  // can hide it.
  if (raw_path.find('\0') != std::string_view::npos) return FileLookup::BadName;
  std::string path;
  for (std::size_t i = 0; i < raw_path.size(); ++i) {
    char c = raw_path[i];
    if (c == '%') {
      // An escape needs two more characters, so "/all.css%" or a name ending in "%4" is refused.
      if (i + 2 >= raw_path.size()) return FileLookup::BadName;
      std::string decoded = PercentDecode(raw_path.substr(i, 3));
      if (decoded.size() != 1) return FileLookup::BadName;  // "%00" or not an escape
      c = decoded[0];
      // Skipping the two digits means a decoded byte is never decoded again: "%252e" yields the
      // literal "%2e", not ".".
      i += 2;
    }
    path += c;
  }
  std::vector<std::string> segments;
  if (!SplitSafe(path, &segments)) return FileLookup::BadName;

  // Each segment is opened relative to the directory before it with O_NOFOLLOW, so a symbolic link
  // anywhere below web_folder fails the lookup.
  Fd dir(::open(web_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return FileLookup::NotFound;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    Fd next(::openat(dir.get(), segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return FileLookup::NotFound;
    dir = std::move(next);
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then turns away anything but a regular
  // file.
  Fd file(::openat(dir.get(), segments.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return FileLookup::NotFound;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileLookup::NotFound;
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return FileLookup::NotFound;
  content->clear();
  content->resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < content->size()) {
    ssize_t n = ::read(file.get(), content->data() + got, content->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  content->resize(got);
  return FileLookup::Ok;
}

FileLookup WebFileCache::Read(const std::filesystem::path& web_folder, std::string_view name,
                              std::shared_ptr<const std::string>* content) {
  std::string key = web_folder.string();
  // A path cannot hold a NUL, so no two folder-and-name pairs share a key. The query is left out,
  // so "/all.css?v=2" shares the copy of "/all.css".
  key += '\0';
  key += name.substr(0, name.find('?'));
  const std::int64_t now = clock_.MonotonicMs();
  {
    MutexLock lock(mutex_);
    auto it = copies_.find(key);
    // A copy is served while younger than kRecheckMs: one read at 0 serves until 999 and is read
    // again at 1000.
    if (it != copies_.end() && now - it->second.read_ms < kRecheckMs) {
      *content = it->second.content;
      return FileLookup::Ok;
    }
  }
  // The file is read without the lock so a slow read does not hold up other requests; two threads
  // may both read the same file.
  auto read = std::make_shared<std::string>();
  FileLookup lookup = ReadWebFile(web_folder, name, read.get());
  MutexLock lock(mutex_);
  auto it = copies_.find(key);
  // The old copy is dropped whatever the outcome, so a vanished or unreadable file is no longer
  // served from memory.
  if (it != copies_.end()) {
    bytes_ -= it->second.content->size();
    copies_.erase(it);
  }
  if (lookup != FileLookup::Ok) return lookup;
  *content = read;
  if (read->size() <= kMaxFileBytes) {
    // When the new copy would push the total past kMaxBytes, every copy is dropped at once.
    if (bytes_ + read->size() > kMaxBytes) {
      copies_.clear();
      bytes_ = 0;
    }
    bytes_ += read->size();
    copies_.emplace(std::move(key), Copy{std::move(read), now});
  }
  return FileLookup::Ok;
}

std::string ContentTypeFor(std::string_view name, std::string_view fallback) {
  std::string ext = Lower(Extension(name));
  struct Type {
    const char* ext;
    const char* type;
  };
  static const Type kTypes[] = {
      {"htm", "text/html; charset=ISO-8859-1"}, {"html", "text/html; charset=ISO-8859-1"},
      {"css", "text/css"},   {"js", "application/javascript"}, {"png", "image/png"},
      {"gif", "image/gif"},  {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"bmp", "image/bmp"},  {"ico", "image/x-icon"}, {"txt", "text/plain; charset=ISO-8859-1"},
      {"xml", "text/xml"},   {"chm", "application/octet-stream"},
  };
  for (const auto& t : kTypes) {
    if (ext == t.ext) return t.type;
  }
  return std::string(fallback);
}

bool IsTemplateName(std::string_view name) {
  std::string ext = Lower(Extension(name));
  return ext == "htm" || ext == "html";
}

}  // namespace quillmar::web
