/*
 * Reads and writes registry hives kept as text in the format of a registry export.
 * ParseRegistryFile joins continued hex lines, then groups entries under their section headers,
 * merging repeated sections and value names without regard to case and converting texts from UTF-8
 * to Windows-1252; FormatRegistryFile writes sections back in their stored order. Each getter of
 * Registry loads and parses the whole hive file on every call. Set and Delete go through Rewrite,
 * which reloads the hive under a lock file, applies the change and writes the whole file again
 * only when the change reports one.
 */
#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file_util.h"
#include "platform/text.h"

namespace quillmar {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Gives 0 to 15 for a hex digit of either case, or -1, which every caller treats as a malformed
// value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at s[pos] == '"'; leaves pos after the closing quote.
bool ReadQuoted(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '\\' && pos < s.size()) {
      out += s[pos++];
    } else if (c == '"') {
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

// Escapes only backslash and quote, which is exactly what ReadQuoted undoes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<RegistryValue> ParseValue(std::string_view v) {
  v = Trim(v);
  if (!v.empty() && v.front() == '"') {
    std::size_t pos = 0;
    std::string text;
    if (!ReadQuoted(v, pos, text)) return std::nullopt;
    return RegistryValue(Utf8ToCp1252(text));
  }
  if (v.substr(0, 6) == "dword:") {
    std::uint32_t value = 0;
    std::string_view digits = v.substr(6);
    // One to eight hex digits, so the value always fits 32 bits: "dword:1f" gives 31, and nine
    // digits are rejected.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return RegistryValue(value);
  }
  if (v.substr(0, 4) == "hex:") {
    std::vector<std::uint8_t> bytes;
    std::string_view rest = v.substr(4);
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && (rest[i] == ',' || rest[i] == ' ')) ++i;
      if (i >= rest.size()) break;
      // A lone digit left at the end fails the whole value, so "hex:01,0" is rejected while
      // "hex:01, 0a" gives {1, 10}; an empty "hex:" gives no bytes.
      if (i + 1 >= rest.size()) return std::nullopt;
      int hi = HexDigit(rest[i]), lo = HexDigit(rest[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
      i += 2;
    }
    return RegistryValue(std::move(bytes));
  }
  return std::nullopt;
}

std::string FormatValue(const RegistryValue& value) {
  // The variant has three alternatives, so after text and dword only bytes remain for std::get
  // below.
  if (const auto* s = std::get_if<std::string>(&value)) return Quote(Cp1252ToUtf8(*s));
  char buf[16];
  if (const auto* d = std::get_if<std::uint32_t>(&value)) {
    // Always eight lowercase digits: 31 becomes dword:0000001f.
    std::snprintf(buf, sizeof buf, "dword:%08x", *d);
    return buf;
  }
  std::string out = "hex:";
  const auto& bytes = std::get<std::vector<std::uint8_t>>(value);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

// An empty key names the hive root: LocalMachine with "SOFTWARE\Q" gives
// HKEY_LOCAL_MACHINE\SOFTWARE\Q.
std::string SectionName(Hive hive, std::string_view key) {
  std::string name = HiveName(hive);
  if (!key.empty()) {
    name += '\\';
    name += key;
  }
  return name;
}

Status LoadHive(const std::filesystem::path& file, std::vector<RegistrySection>* sections) {
  std::string text;
  Status s = ReadWholeFile(file, &text);
  if (!s.ok()) return s;
  *sections = ParseRegistryFile(text);
  return Status::Ok();
}

}  // namespace

const char* HiveName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::vector<RegistrySection> ParseRegistryFile(std::string_view text) {
  std::vector<RegistrySection> sections;
  // Join continued lines (a trailing backslash) first.
  std::vector<std::string> lines;
  std::string current;
  std::size_t start = 0;
  // The <= lets a final line without a newline through; a text ending in a newline adds one empty
  // line, which the second pass skips.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Continued lines lose their indentation before they are appended.
    if (!current.empty()) line = Trim(line);
    current += line;
    // Only lines holding a hex value are joined; a trailing backslash anywhere else stays part of
    // the text.
    if (!current.empty() && current.back() == '\\' && current.find("=hex") != std::string::npos) {
      current.pop_back();
    } else {
      lines.push_back(std::move(current));
      current.clear();
    }
    start = end + 1;
  }
  // A file that ends on a continuation still keeps its last value.
  if (!current.empty()) lines.push_back(std::move(current));

  RegistrySection* section = nullptr;
  for (std::string_view line : lines) {
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line == kHeader) continue;
    if (line.front() == '[') {
      section = nullptr;
      // A deletion header such as [-HKEY_...] leaves section null, so the values under it are
      // dropped.
      if (line.size() < 2 || line.back() != ']' || line[1] == '-') continue;
      std::string key = Utf8ToCp1252(line.substr(1, line.size() - 2));
      for (auto& existing : sections) {
        if (EqualsNoCase(existing.key, key)) section = &existing;
      }
      if (!section) {
        sections.push_back(RegistrySection{key, {}});
        // section is assigned only after the push_back, so a reallocation of sections never leaves
        // it pointing at a moved element.
        section = &sections.back();
      }
      continue;
    }
    // Values before any header, or under a skipped one, are ignored.
    if (!section) continue;
    std::string name;
    std::size_t pos = 0;
    if (line.front() == '@') {
      // @ is the default value; its name stays empty, and FormatRegistryFile writes it back as @.
      pos = 1;
    } else if (!ReadQuoted(line, pos, name)) {
      continue;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    auto value = ParseValue(line.substr(pos + 1));
    // Malformed lines are skipped silently rather than failing the file.
    if (!value) continue;
    name = Utf8ToCp1252(name);
    // A repeated name overwrites the earlier value, so the last one in the file wins.
    bool replaced = false;
    for (auto& e : section->entries) {
      if (EqualsNoCase(e.name, name)) {
        e.value = *value;
        replaced = true;
      }
    }
    if (!replaced) section->entries.push_back(RegistryEntry{name, std::move(*value)});
  }
  return sections;
}

std::string FormatRegistryFile(const std::vector<RegistrySection>& sections) {
  std::string out(kHeader);
  out += "\n\n";
  for (const auto& section : sections) {
    out += "[" + Cp1252ToUtf8(section.key) + "]\n";
    for (const auto& e : section.entries) {
      out += e.name.empty() ? "@" : Quote(Cp1252ToUtf8(e.name));
      out += "=" + FormatValue(e.value) + "\n";
    }
    out += "\n";
  }
  return out;
}

Registry::Registry(std::filesystem::path folder) : folder_(std::move(folder)) {}

Registry Registry::FromEnvironment() {
  // When HOME is unset too, the fallback below is /tmp/quillmar/registry.
  if (const char* dir = std::getenv("QUILLMAR_REGISTRY_DIR"); dir && *dir) return Registry(dir);
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/tmp";
  }
  return Registry(base / "quillmar" / "registry");
}

std::filesystem::path Registry::HiveFile(Hive hive) const {
  return folder_ / (std::string(HiveName(hive)) + ".reg");
}

std::optional<RegistryValue> Registry::Get(Hive hive, std::string_view key,
                                           std::string_view name) const {
  std::vector<RegistrySection> sections;
  // A hive that fails to load reads the same as a missing value.
  if (!LoadHive(HiveFile(hive), &sections).ok()) return std::nullopt;
  std::string section_name = SectionName(hive, key);
  for (const auto& section : sections) {
    if (!EqualsNoCase(section.key, section_name)) continue;
    for (const auto& e : section.entries) {
      // Names compare without regard to case; an empty name finds the default value.
      if (EqualsNoCase(e.name, name)) return e.value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Registry::GetString(Hive hive, std::string_view key,
                                               std::string_view name) const {
  auto value = Get(hive, key, name);
  if (!value) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*value)) return *s;
  // A dword comes back in decimal, 0x1f as "31"; bytes come back as raw characters.
  if (auto* d = std::get_if<std::uint32_t>(&*value)) return std::to_string(*d);
  const auto& bytes = std::get<std::vector<std::uint8_t>>(*value);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> Registry::GetBinary(Hive hive, std::string_view key,
                                                             std::string_view name) const {
  auto value = Get(hive, key, name);
  if (!value) return std::nullopt;
  // Text and dword values give nullopt rather than a conversion.
  if (auto* b = std::get_if<std::vector<std::uint8_t>>(&*value)) return *b;
  return std::nullopt;
}

namespace {

// The hive is reloaded after the lock is taken, so a change written by another writer in between
// is not lost; the lock object stays in scope until the new file is written. When change returns
// false nothing is written.
template <typename Change>
Status Rewrite(const Registry& registry, Hive hive, Change change) {
  std::error_code ec;
  std::filesystem::create_directories(registry.folder(), ec);
  if (ec) return Status::System(ec.value(), "Unable to create " + registry.folder().string() + ": " + ec.message());
  std::filesystem::path file = registry.HiveFile(hive);
  // The lock file sits beside the hive, as HKEY_CURRENT_USER.reg.lock.
  FileLock lock(file.string() + ".lock");
  if (!lock.ok()) return Status::System(lock.error(), "Unable to lock " + file.string());
  std::vector<RegistrySection> sections;
  Status s = LoadHive(file, &sections);
  if (!s.ok()) return s;
  if (!change(sections)) return Status::Ok();
  return WriteFileAtomically(file, FormatRegistryFile(sections));
}

}  // namespace

Status Registry::Set(Hive hive, std::string_view key, std::string_view name,
                     const RegistryValue& value) {
  std::string section_name = SectionName(hive, key);
  // Creates the section when it is missing and replaces the first entry whose name matches; it
  // always reports a change, so each Set rewrites the file.
  return Rewrite(*this, hive, [&](std::vector<RegistrySection>& sections) {
    RegistrySection* section = nullptr;
    for (auto& existing : sections) {
      if (EqualsNoCase(existing.key, section_name)) section = &existing;
    }
    if (!section) {
      sections.push_back(RegistrySection{section_name, {}});
      section = &sections.back();
    }
    for (auto& e : section->entries) {
      if (EqualsNoCase(e.name, name)) {
        e.value = value;
        return true;
      }
    }
    section->entries.push_back(RegistryEntry{std::string(name), value});
    return true;
  });
}

Status Registry::Delete(Hive hive, std::string_view key, std::string_view name) {
  std::string section_name = SectionName(hive, key);
  // Removes every matching entry in every matching section, leaving an emptied section in place;
  // the file is rewritten only when something was removed.
  return Rewrite(*this, hive, [&](std::vector<RegistrySection>& sections) {
    bool changed = false;
    for (auto& section : sections) {
      if (!EqualsNoCase(section.key, section_name)) continue;
      std::erase_if(section.entries, [&](const RegistryEntry& e) {
        bool match = EqualsNoCase(e.name, name);
        changed |= match;
        return match;
      });
    }
    return changed;
  });
}

}  // namespace quillmar
