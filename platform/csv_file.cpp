#include "platform/csv_file.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace quillmar {
namespace {

// What a spreadsheet puts before the text when it saves a file as UTF-8.
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// The line ends in `text`: CR LF, CR or LF each count once.
int LineEnds(std::string_view text) {
  int ends = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++ends;
  }
  return ends;
}

struct Collector {
  std::vector<std::vector<std::string>>* rows;
  std::vector<int>* lines;
  // Strict reading only: where the file stopped being readable. Once it is
  // set nothing more is taken.
  std::optional<CsvFault>* fault = nullptr;
  std::vector<std::string> row;
  int line = 1;           // the line on which the next field opens
  int row_line = 0;       // the line on which the row began; 0 before its first field
  bool after_cr = false;  // a line just ended with CR: an LF now is its CR LF
};

// Line ends count once each, CR LF among them; the parser reports every
// one outside quotes as the end of a row (blank lines too), and those inside
// quotes as a field's text. After a fault the parser may go on, but nothing
// more is taken.
void OnField(void* data, size_t len, void* ctx) {
  auto* c = static_cast<Collector*>(ctx);
  if (c->fault && *c->fault) return;
  const std::string_view text = len ? std::string_view(static_cast<const char*>(data), len) : std::string_view();
  if (c->row_line == 0) c->row_line = c->line;
  if (c->fault && text.find('\0') != std::string_view::npos) {
    *c->fault = CsvFault{c->line, c->row.size(), "the value holds a NUL byte"};
    return;
  }
  c->line += LineEnds(text);
  c->after_cr = false;
  c->row.emplace_back(text);
}

void OnRow(int end, void* ctx) {
  auto* c = static_cast<Collector*>(ctx);
  if (c->fault && *c->fault) return;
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

Status OpenError(const std::filesystem::path& path) {
  const int error = errno ? errno : ENOENT;
  return Status::System(error, "Unable to open " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Status ReadCsvFile(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows,
                   std::vector<int>* lines) {
  rows->clear();
  if (lines) lines->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return OpenError(path);
  csv_parser parser;
  if (csv_init(&parser, CSV_APPEND_NULL | CSV_REPALL_NL) != 0) return Status::System(ENOMEM, "Out of memory");
  Collector collector{rows, lines};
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

Status ReadCsvFileStrict(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows,
                         std::vector<int>* lines, std::optional<CsvFault>* fault) {
  rows->clear();
  lines->clear();
  fault->reset();
  std::ifstream in(path, std::ios::binary);
  if (!in) return OpenError(path);
  // Whole, so that the place of a fault the parser finds is a place in the file.
  std::string text;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return Status::System(EIO, "Unable to read " + path.string());
  const std::size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;

  // Strict: a quote inside a value that does not begin with one, or text
  // after a closing quote, stops the parser where it stands; a quote still
  // open at the end of the file fails the finish.
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) {
    return Status::System(ENOMEM, "Out of memory");
  }
  Collector collector{rows, lines, fault};
  const std::size_t parsed =
      csv_parse(&parser, text.data() + start, text.size() - start, OnField, OnRow, &collector);
  Status result;
  if (*fault) {
    // A NUL byte, before anything the parser stopped at.
  } else if (start + parsed != text.size()) {
    if (csv_error(&parser) == CSV_EPARSE) {
      // The parser stopped on the byte it could not take: a quote in a value
      // without one at its start, or else what follows a closing quote.
      const std::size_t at = start + parsed;
      std::string why;
      if (text[at] == '"') {
        why = "the value holds a quote but does not begin with one; a value that holds a quote is quoted "
              "whole, the quote inside written twice";
      } else {
        const int line = 1 + LineEnds(std::string_view(text).substr(0, at));
        why = "text follows the value's closing quote" +
              (line != collector.line ? " on line " + std::to_string(line) : std::string()) +
              "; a quote inside a quoted value is written twice";
      }
      *fault = CsvFault{collector.line, collector.row.size(), std::move(why)};
    } else {
      result = Status::System(ENOMEM, "Unable to read " + path.string() + ": " +
                                          csv_strerror(csv_error(&parser)));
    }
  } else if (csv_fini(&parser, OnField, OnRow, &collector) != 0) {
    *fault = CsvFault{collector.line, collector.row.size(), "the quote that opens the value is never closed"};
  }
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
