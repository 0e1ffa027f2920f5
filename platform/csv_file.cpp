#include "platform/csv_file.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quillmar {
namespace {

struct Collector {
  std::vector<std::vector<std::string>>* rows;
  std::vector<int>* lines;
  std::vector<std::string> row;
  int line = 1;          // the line the parser has reached
  int row_line = 0;      // the line on which the row began; 0 before its first field
  bool after_cr = false;  // a line just ended with CR: an LF now is its CR LF
};

// Line ends count once each, CR LF among them; the parser reports every
// one outside quotes as the end of a row (blank lines too), and those inside
// quotes as a field's text.
void OnField(void* data, size_t len, void* ctx) {
  auto* c = static_cast<Collector*>(ctx);
  if (c->row_line == 0) c->row_line = c->line;
  const auto* text = static_cast<const char*>(data);
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++c->line;
  }
  c->after_cr = false;
  c->row.emplace_back(text, len);
}

void OnRow(int end, void* ctx) {
  auto* c = static_cast<Collector*>(ctx);
  if (end == '\r' || (end == '\n' && !c->after_cr)) ++c->line;
  c->after_cr = end == '\r';
  bool blank = c->row.size() == 1 && c->row[0].empty();
  if (!c->row.empty() && !blank) {
    c->rows->push_back(std::move(c->row));
    if (c->lines) c->lines->push_back(c->row_line);
  }
  c->row.clear();
  c->row_line = 0;
}

}  // namespace

Status ReadCsvFile(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows,
                   std::vector<int>* lines) {
  rows->clear();
  if (lines) lines->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::System(errno ? errno : ENOENT, "Unable to open " + path.string() + ": " + std::strerror(errno ? errno : ENOENT));
  csv_parser parser;
  if (csv_init(&parser, CSV_APPEND_NULL | CSV_REPALL_NL) != 0) return Status::System(ENOMEM, "Out of memory");
  Collector collector{rows, lines, {}};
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
