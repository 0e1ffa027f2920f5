/*
 * Appends (stage name, address) records to the e-mail list file: EmailListField prepares each
 * field, and AppendEmailListRecord holds a file lock while it opens the file without truncating,
 * writes one record and closes it.
 */
#include "kiosk/keys/email_list.h"

#include "platform/csv_file.h"
#include "platform/file_util.h"
#include "platform/record_file.h"

namespace quillmar::kiosk {
namespace {

constexpr std::size_t kFieldWidth = 80;

}  // namespace

std::string EmailListField(std::string_view value) {
  std::string field(value.substr(0, kFieldWidth));
  for (char& c : field) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // The first character is tested on the raw value, so a field already cut to 80 characters
  // becomes 81 with the apostrophe.
  if (!value.empty()) {
    char first = value.front();
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') {
      field.insert(field.begin(), '\'');
    }
  }
  return field;
}

Status AppendEmailListRecord(const std::filesystem::path& path, std::string_view name,
                             std::string_view address) {
  FileLock lock(path);
  if (!lock.ok()) return Status(FileError::kAccessDenied, "Unable to open " + path.string());
  CsvWriter writer;
  Status s = writer.Open(path, /*truncate=*/false);
  if (s.ok()) s = writer.Write({EmailListField(name), EmailListField(address)});
  Status closed = writer.Close();
  // A write error takes precedence; otherwise the close's own status is returned, so a failure on
  // close still shows.
  return s.ok() ? closed : s;
}

}  // namespace quillmar::kiosk
