// Text helpers shared by the whole system.
//
// Inside record buffers, pages, queries and packets texts are single-byte
// Windows-1252. Conversion to UTF-8 happens only at the edges (SQLite
// columns, the registry files, windows when they draw).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar {

// The one upper-casing function of the system (Windows-1252 letters).
char UpperChar(char c);
std::string Upper(std::string_view s);
char LowerChar(char c);
std::string Lower(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Whether `piece` stands anywhere in `text` (case as given).
inline bool Contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

// Text without its trailing blanks (fixed-width fields are blank padded).
std::string_view Clip(std::string_view s);
// Text without leading and trailing blanks.
std::string_view Trim(std::string_view s);

// Copies `value` into a fixed-width field: cut to `width`, blank padded.
void PutField(char* field, std::size_t width, std::string_view value);
template <std::size_t N>
void PutField(char (&field)[N], std::string_view value) {
  PutField(field, N, value);
}
// The clipped text of a fixed-width field.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return Clip(std::string_view(field, N));
}

std::string Cp1252ToUtf8(std::string_view cp1252);
// Characters that Windows-1252 cannot hold become '?' (the first of them
// goes to *unmapped when given, else 0 does); invalid UTF-8 bytes are
// taken as Windows-1252 bytes.
std::string Utf8ToCp1252(std::string_view utf8, char32_t* unmapped = nullptr);

// Decimal conversion as the settings and request values need it: leading
// blanks skipped, an optional sign, digits up to the first non-digit; no
// digits give 0. Values outside 64 bits saturate.
long long ToNumber(std::string_view s);

}  // namespace quillmar
