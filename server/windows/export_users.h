// `ExportUsers`: writes every performer account to a comma-separated file
// that the operator names: one line per account, the columns name, e-mail
// address and password in that order, every text quoted so that commas and
// quotes in names come back as they were.
//
// The password column stays empty: the accounts file holds only salted
// hashes, and those never leave the server.
//
// GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "server/windows/account_file.h"

class QWidget;

namespace quillmar::server {

// Asks for the export file's name, starting from `start`; nothing when the
// operator cancels.
using ExportFileChooser = std::function<std::optional<std::string>(const std::string& start)>;

// The save dialog titled "Enter Filename for Export File".
ExportFileChooser ExportFileDialog(QWidget* parent);

// The name the export writes to: a chosen name that holds ".CSV" anywhere
// (letter case ignored) stays as it is; any other gets ".csv" after it,
// trailing blanks dropped.
std::string ExportFileName(const std::string& chosen);

// Runs the export over the accounts of `users` (open), in the order of
// name, then password. Failures are told in a message box; success says
// nothing.
void ExportUsers(QWidget* parent, AccountFile& users, const ExportFileChooser& choose);

}  // namespace quillmar::server
