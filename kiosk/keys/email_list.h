// "EmailList.txt": the performers who opted in to the e-mail list, one
// comma-separated record a line (stage name, address), every field quoted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quillmar::kiosk {

inline constexpr const char* kEmailListFileName = "EmailList.txt";

// A field as stored: cut to 80 characters, line ends made blanks, and a
// leading "=", "+", "-", "@", tab or carriage return preceded by an
// apostrophe, so that a spreadsheet opens the file as text and never runs
// a field as a formula.
std::string EmailListField(std::string_view value);

// Appends one record, with other writers of the file shut out meanwhile.
Status AppendEmailListRecord(const std::filesystem::path& path, std::string_view name,
                             std::string_view address);

}  // namespace quillmar::kiosk
