#include "common/records/catalog_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/csv_file.h"
#include "platform/record_file.h"
#include "platform/text.h"

namespace quillmar::data {
namespace {

// Open failures in the words the record files use, so the operator reads
// the same texts for every data file.
Status OpenError(int error, const std::filesystem::path& path) {
  FileError code = error == ENOENT || error == ENOTDIR ? FileError::kNotFound
                 : error == EACCES || error == EPERM || error == EISDIR ? FileError::kAccessDenied
                 : FileError::kSystem;
  return Status(code, std::string(FileErrorText(code)) + " (" + path.string() + ")");
}

// A directory opens on Linux but can never be read as a file.
Status CheckOpen(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenError(errno, path);
  struct stat st {};
  int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  ::close(fd);
  return error ? OpenError(error, path) : Status::Ok();
}

}  // namespace

Status ReadCatalogFile(const std::filesystem::path& path, std::vector<CatalogFileRecord>* records) {
  records->clear();
  Status s = CheckOpen(path);
  if (!s.ok()) return s;
  std::vector<std::vector<std::string>> rows;
  (void)ReadCsvFile(path, &rows);  // a read error ends the lines read so far
  records->reserve(rows.size());
  for (const auto& row : rows) {
    auto column = [&row](std::size_t i) -> std::string_view {
      return i < row.size() ? std::string_view(row[i]) : std::string_view("");
    };
    CatalogFileRecord r;
    PutField(r.TITLE, column(0));
    PutField(r.ARTIST, column(1));
    PutField(r.ALTDISKID, column(2));
    r.DISKTRACKNO = static_cast<std::int32_t>(ToNumber(column(3)));
    PutField(r.UNQDISKID, column(4));
    PutField(r.GENRE, column(5));
    PutField(r.DUET, column(6));
    PutField(r.SBKMAKEID, column(7));
    r.MAKEID = static_cast<std::int32_t>(ToNumber(column(8)));
    PutField(r.MAKETYPE, column(9));
    PutField(r.DATEADDED, column(10));
    PutField(r.DISKID, column(11));
    r.TRACKNO = static_cast<std::uint16_t>(ToNumber(column(12)));
    records->push_back(r);
  }
  return Status::Ok();
}

}  // namespace quillmar::data
