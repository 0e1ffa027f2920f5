// The registry store: one file per hive in the format of a registry export.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Quillmar\Pellmont\1.0\Settings]
//   "ListeningPort"="80"
//   "Count"=dword:0000001f
//   "GUID"=hex:01,02,03,04,05,06,07,08
//
// Key paths and value names keep their Windows spelling and compare without
// regard to case. A missing file is an empty hive. Texts are Windows-1252 in
// this interface and UTF-8 in the file. Writes go to a temporary file that
// is renamed into place under a file lock, so readers never see half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/status.h"

namespace quillmar {

enum class Hive { LocalMachine, CurrentUser };

using RegistryValue = std::variant<std::string, std::uint32_t, std::vector<std::uint8_t>>;

// Any thread may call any method; every call reads or rewrites the hive file.
class Registry {
 public:
  explicit Registry(std::filesystem::path folder);
  // $QUILLMAR_REGISTRY_DIR, else $XDG_CONFIG_HOME/quillmar/registry, else
  // ~/.config/quillmar/registry.
  static Registry FromEnvironment();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path HiveFile(Hive hive) const;

  std::optional<RegistryValue> Get(Hive hive, std::string_view key, std::string_view name) const;
  // A text value as stored; a dword comes back as its decimal text.
  std::optional<std::string> GetString(Hive hive, std::string_view key, std::string_view name) const;
  std::optional<std::vector<std::uint8_t>> GetBinary(Hive hive, std::string_view key,
                                                     std::string_view name) const;

  Status Set(Hive hive, std::string_view key, std::string_view name, const RegistryValue& value);
  Status Delete(Hive hive, std::string_view key, std::string_view name);

 private:
  std::filesystem::path folder_;
};

// Parsing and writing of one hive file, exposed for the format's own tests.
struct RegistryEntry {
  std::string name;  // Windows-1252
  RegistryValue value;
};
struct RegistrySection {
  std::string key;  // full path with the hive name, Windows-1252
  std::vector<RegistryEntry> entries;
};
std::vector<RegistrySection> ParseRegistryFile(std::string_view utf8_text);
std::string FormatRegistryFile(const std::vector<RegistrySection>& sections);

const char* HiveName(Hive hive);

}  // namespace quillmar
