// The window-position store: "Pellmont.INI" in the data folder, one section
// per window ("EditUsers", "UpdateUsers", "setup"). A window reads its
// section when it opens and writes it when it closes, so the operator finds
// it where it was left. The file is an INI file that QSettings reads and
// writes.
//
// GUI thread only: every window that uses it lives there.
#pragma once

#include <QString>
#include <filesystem>

class QWidget;

namespace quillmar::server {

class WindowPositions {
 public:
  static constexpr const char* kFileName = "Pellmont.INI";

  explicit WindowPositions(std::filesystem::path file);

  // Moves and sizes `window` as its section says; a window without a
  // section keeps the place and size it was given.
  void Restore(const QString& section, QWidget* window) const;
  // Writes the window's place and size into its section.
  void Save(const QString& section, const QWidget* window) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quillmar::server
