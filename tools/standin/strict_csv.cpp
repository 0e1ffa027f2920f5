#include "tools/standin/strict_csv.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

namespace quillmar::standin {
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

struct Reader {
  std::vector<std::vector<std::string>>* rows;
  std::vector<int>* lines;
  std::optional<CsvFault>* fault;
  std::vector<std::string> row;
  int line = 1;           // the line on which the next value opens
  int row_line = 0;       // the line on which the row began; 0 before its first value
  bool after_cr = false;  // a line just ended with CR: an LF now is its CR LF
};

// The parser reports every line end outside quotes as the end of a row,
// blank lines too; those inside quotes are a value's text. After a fault
// the parser may go on, but nothing more is taken.
void OnValue(void* data, std::size_t len, void* context) {
  auto* r = static_cast<Reader*>(context);
  if (*r->fault) return;
  const std::string_view text =
      len ? std::string_view(static_cast<const char*>(data), len) : std::string_view();
  if (r->row_line == 0) r->row_line = r->line;
  if (text.find('\0') != std::string_view::npos) {
    *r->fault = CsvFault{r->line, r->row.size(), "the value holds a NUL byte"};
    return;
  }
  r->line += LineEnds(text);
  r->after_cr = false;
  r->row.emplace_back(text);
}

void OnRowEnd(int end, void* context) {
  auto* r = static_cast<Reader*>(context);
  if (*r->fault) return;
  if (end == '\r' || (end == '\n' && !r->after_cr)) ++r->line;
  r->after_cr = end == '\r';
  const bool blank = r->row.size() == 1 && r->row[0].empty();
  if (!r->row.empty() && !blank) {
    r->rows->push_back(std::move(r->row));
    r->lines->push_back(r->row_line);
  }
  r->row.clear();
  r->row_line = 0;
}

}  // namespace

Status ReadStrictCsv(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows,
                     std::vector<int>* lines, std::optional<CsvFault>* fault) {
  rows->clear();
  lines->clear();
  fault->reset();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno ? errno : ENOENT;
    return Status::System(error, "Unable to open " + path.string() + ": " + std::strerror(error));
  }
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
  Reader reader{rows, lines, fault, {}};
  const std::size_t parsed =
      csv_parse(&parser, text.data() + start, text.size() - start, OnValue, OnRowEnd, &reader);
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
              (line != reader.line ? " on line " + std::to_string(line) : std::string()) +
              "; a quote inside a quoted value is written twice";
      }
      *fault = CsvFault{reader.line, reader.row.size(), std::move(why)};
    } else {
      result = Status::System(ENOMEM, "Unable to read " + path.string() + ": " +
                                          csv_strerror(csv_error(&parser)));
    }
  } else if (csv_fini(&parser, OnValue, OnRowEnd, &reader) != 0) {
    *fault = CsvFault{reader.line, reader.row.size(), "the quote that opens the value is never closed"};
  }
  csv_free(&parser);
  return result;
}

}  // namespace quillmar::standin
