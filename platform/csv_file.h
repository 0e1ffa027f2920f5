// Comma-separated text files (the catalog export, the account export, the
// kiosk's e-mail list, the stand-in's song-book import), read and written
// with libcsv. Texts stay in the file's own single-byte encoding
// (Windows-1252).
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace quillmar {

// Reads every row of a file. Quoted fields may hold commas, quotes and line
// ends; blank lines are skipped. `lines`, when given, gets the line of the
// file on which each row starts (the first line is 1), for messages that
// point at a row.
Status ReadCsvFile(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows,
                   std::vector<int>* lines = nullptr);

// Where a file stops being text that ReadCsvFileStrict can read, and why.
struct CsvFault {
  int line = 0;            // the line of the file on which the value at fault opens
  std::size_t column = 0;  // the value's place in its row, from 0
  std::string why;
};

// Reads the rows of a file strictly, for an import that must not guess: a
// file whose quoting is broken could be read in more than one way, and the
// reading above swallows rows into a value or keeps a stray quote as text.
// Values that hold a comma, a quote or a line end are quoted, a quote
// inside doubled; blanks and tabs around a value are dropped (inside quotes
// they stay); blank lines are skipped. A byte-order mark at the start is no
// part of the first value. `lines` gets the line of the file on which each
// row starts (the first line is 1).
//
// The reading stops at the first of these, which `fault` then describes:
// a quote that is never closed, text after a closing quote, a quote inside
// a value that does not begin with one, a NUL byte in a value. `rows` and
// `lines` then hold the rows before the fault's row. The result is an error
// only when the file cannot be read.
Status ReadCsvFileStrict(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows,
                         std::vector<int>* lines, std::optional<CsvFault>* fault);

// Appends rows to a file, quoting every field. Belongs to one thread.
class CsvWriter {
 public:
  CsvWriter() = default;
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Opens `path` for writing; truncate=false appends to what is there.
  Status Open(const std::filesystem::path& path, bool truncate);
  Status Write(const std::vector<std::string>& fields);
  Status Close();
  bool is_open() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace quillmar
