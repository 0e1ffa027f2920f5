#include "platform/csv_file.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quillmar {
namespace {

struct Collector {
  std::vector<std::vector<std::string>>* rows;
  std::vector<std::string> row;
};

void OnField(void* data, size_t len, void* ctx) {
  auto* c = static_cast<Collector*>(ctx);
  c->row.emplace_back(static_cast<const char*>(data), len);
}

void OnRow(int, void* ctx) {
  auto* c = static_cast<Collector*>(ctx);
  bool blank = c->row.size() == 1 && c->row[0].empty();
  if (!c->row.empty() && !blank) c->rows->push_back(std::move(c->row));
  c->row.clear();
}

}  // namespace

Status ReadCsvFile(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows) {
  rows->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::System(errno ? errno : ENOENT, "Unable to open " + path.string() + ": " + std::strerror(errno ? errno : ENOENT));
  csv_parser parser;
  if (csv_init(&parser, CSV_APPEND_NULL) != 0) return Status::System(ENOMEM, "Out of memory");
  Collector collector{rows, {}};
  char buf[65536];
  Status result;
  while (in) {
    in.read(buf, sizeof buf);
    std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    if (csv_parse(&parser, buf, n, OnField, OnRow, &collector) != n) {
      result = Status::System(EINVAL, "Unable to read " + path.string() + ": " +
                                  csv_strerror(csv_error(&parser)));
      break;
    }
  }
  csv_fini(&parser, OnField, OnRow, &collector);
  csv_free(&parser);
  return result;
}

CsvWriter::~CsvWriter() { (void)Close(); }

Status CsvWriter::Open(const std::filesystem::path& path, bool truncate) {
  (void)Close();
  file_ = std::fopen(path.c_str(), truncate ? "wb" : "ab");
  if (!file_) return Status::System(errno, "Unable to create " + path.string() + ": " + std::strerror(errno));
  path_ = path;
  return Status::Ok();
}

Status CsvWriter::Write(const std::vector<std::string>& fields) {
  if (!file_) return Status::System(EBADF, "File Not Open");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i && std::fputc(',', file_) == EOF) break;
    if (csv_fwrite(file_, fields[i].data(), fields[i].size()) != 0) break;
  }
  if (std::fputs("\r\n", file_) == EOF || std::ferror(file_)) {
    return Status::System(errno, "Unable to write " + path_.string() + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

Status CsvWriter::Close() {
  if (!file_) return Status::Ok();
  int rc = std::fclose(file_);
  file_ = nullptr;
  if (rc != 0) return Status::System(errno, "Unable to write " + path_.string() + ": " + std::strerror(errno));
  return Status::Ok();
}

}  // namespace quillmar
