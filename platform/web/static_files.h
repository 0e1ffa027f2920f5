// Files of the web folder. A requested name is resolved strictly inside the
// folder: percent escapes are decoded once, and a name holding "..", ".",
// an empty or hidden segment, a backslash, a NUL or another control byte is
// rejected; below the folder no symbolic link is followed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmar::web {

enum class FileLookup { Ok, BadName, NotFound };

// Reads the file that `name` ("/images/logo.gif?v=1": the query is ignored)
// names under `web_folder` into *content, at most `max_bytes`.
FileLookup ReadWebFile(const std::filesystem::path& web_folder, std::string_view name,
                       std::string* content, std::size_t max_bytes = 16 * 1024 * 1024);

// The content type for a file name by its extension; `fallback` for
// extensions the server does not know.
std::string ContentTypeFor(std::string_view name, std::string_view fallback);
// Whether files of that name are page templates (their part tags are
// expanded): ".htm" and ".html".
bool IsTemplateName(std::string_view name);

}  // namespace quillmar::web
