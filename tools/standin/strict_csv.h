// Reading the comma-separated files that the stand-in imports, strictly: a
// file whose quoting is broken could be read in more than one way, and the
// lenient reading swallows rows into a value or keeps a stray quote as
// text, so the import refuses it and says where instead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace quillmar::standin {

// Where a file stops being text the import can read, and why.
struct CsvFault {
  int line = 0;            // the line of the file on which the value at fault opens
  std::size_t column = 0;  // the value's place in its row, from 0
  std::string why;
};

// Reads the rows of a comma-separated file. Values that hold a comma, a quote
// or a line end are quoted, a quote inside doubled; blanks and tabs around a
// value are dropped (inside quotes they stay); blank lines are skipped. A
// byte-order mark at the start is no part of the first value. `lines` gets
// the line of the file on which each row starts (the first line is 1).
//
// The reading stops at the first of these, which `fault` then describes:
// a quote that is never closed, text after a closing quote, a quote inside
// a value that does not begin with one, a NUL byte in a value. `rows` and
// `lines` then hold the rows before the fault's row. The result is an error
// only when the file cannot be read.
Status ReadStrictCsv(const std::filesystem::path& path, std::vector<std::vector<std::string>>* rows,
                     std::vector<int>* lines, std::optional<CsvFault>* fault);

}  // namespace quillmar::standin
