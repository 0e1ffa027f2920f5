// Comma-separated text files (the catalog export, the account export, the
// kiosk's e-mail list), read and written with libcsv. Texts stay in the
// file's own single-byte encoding (Windows-1252).
#pragma once

#include <cstdio>
#include <filesystem>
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
