// Writing the host program's record files: song books, history files and
// the empty request file, from comma-separated text or generated.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/record_file.h"
#include "platform/status.h"

namespace quillmar::standin {

// Writes the records of a comma-separated file (UTF-8, or Windows-1252)
// into a new record file. The first row names the columns: field names of
// the layout, in any case, each once; fields it leaves out stay blank or 0.
// Texts fit their fields in Windows-1252; numbers are whole and within their
// fields' range; dates are written YYYY-MM-DD or M/D/YYYY; an empty value is
// blank, 0 or no date. The file is read strictly (ReadCsvFileStrict), and a
// line holds as many values as the header names. A header, value or line
// it cannot take fails the whole import with a message that names the line
// of the file and the column, and the target is left as it was; else the
// target file is replaced.
// *count gets the records written.
Status CsvToRecordFile(const std::filesystem::path& csv, const RecordLayout& layout,
                       const std::filesystem::path& target, std::int64_t* count);

// A song book of `songs` invented songs (deterministic for a seed).
Status GenerateSongBook(const std::filesystem::path& target, int songs, std::uint32_t seed = 1);

// A history of `singers` singers with `per_singer` songs each, taken from
// the song book in `song_book`.
Status GenerateHistory(const std::filesystem::path& song_book, const std::filesystem::path& target,
                       int singers, int per_singer, std::uint32_t seed = 1);

// Creates an empty request file when there is none.
Status CreateRequestFile(const std::filesystem::path& target);

}  // namespace quillmar::standin
