/*
 * Converts, compares and pads single-byte Windows-1252 text. Bytes map to code points through
 * kHigh for 0x80..0x9F and one to one elsewhere, and CodePointToByte inverts that map, so
 * Cp1252ToUtf8 and Utf8ToCp1252 meet at the same code points. Case mapping works byte for byte, so
 * Upper, Lower and EqualsNoCase keep lengths. Clip, Trim and PutField treat only the space as a
 * blank.
 */
#include "platform/text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quillmar {
namespace {

// Unicode code points of Windows-1252 bytes 0x80..0x9F; 0 marks the five
// undefined bytes, which map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Undefined slots fall through, so those five bytes, like every byte outside 0x80..0x9F, are their
// own code point: 0xE9 gives U+00E9.
char32_t ByteToCodePoint(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0) return kHigh[b - 0x80];
  return b;
}

// Returns -1 when Windows-1252 has no byte for cp. An undefined slot gives back its own C1 value,
// which matches ByteToCodePoint. U+0080 gives -1, because byte 0x80 holds a defined character.
int CodePointToByte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
    if (kHigh[i] == 0 && cp == 0x80 + i) return static_cast<int>(cp);
  }
  return -1;
}

// Three bytes at most suffice for the 16-bit values that ByteToCodePoint yields: 0xE9 becomes 0xC3
// 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char UpperChar(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  // Lower-case letters in 0xE0..0xFE sit 32 above their capitals (0xE9 gives 0xC9). 0xF7 is
  // excluded here just as LowerChar excludes 0xD7, which keeps the two functions inverse.
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 32);
  switch (b) {
    case 0x9A: return static_cast<char>(0x8A);  // s caron
    case 0x9C: return static_cast<char>(0x8C);  // oe
    case 0x9E: return static_cast<char>(0x8E);  // z caron
    case 0xFF: return static_cast<char>(0x9F);  // y diaeresis
    default: return c;
  }
}

char LowerChar(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 32);
  switch (b) {
    case 0x8A: return static_cast<char>(0x9A);
    case 0x8C: return static_cast<char>(0x9C);
    case 0x8E: return static_cast<char>(0x9E);
    case 0x9F: return static_cast<char>(0xFF);
    default: return c;
  }
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // UpperChar maps one byte to one byte, so texts of different lengths can never match, while
  // "Name" equals "NAME".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

// Tabs are kept; an empty or all-blank text gives an empty view.
std::string_view Clip(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string_view Trim(std::string_view s) {
  s = Clip(s);
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Writes exactly width bytes and no terminating NUL: width 5 turns "ab" into "ab   " and "abcdefg"
// into "abcde".
void PutField(char* field, std::size_t width, std::string_view value) {
  std::size_t n = value.size() < width ? value.size() : width;
  // An empty view may carry no data pointer at all, which memcpy must not get.
  if (n > 0) std::memcpy(field, value.data(), n);
  std::memset(field + n, ' ', width - n);
}

std::string Cp1252ToUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char c : cp1252) AppendUtf8(out, ByteToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8, char32_t* unmapped) {
  if (unmapped) *unmapped = 0;
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. Any other
    // lead byte, a sequence cut short by the end of the text, or a continuation byte not of the
    // form 10xxxxxx counts as invalid. E.g. 0xC3 0xA9 gives (0x03<<6)|0x29 = 0xE9.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= utf8.size();
    char32_t cp = 0;
    if (valid) {
      cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (int k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(utf8[i + k]);
        if ((cb & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (cb & 0x3F);
      }
    }
    if (!valid) {  // not UTF-8: keep the byte as it is
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int byte = CodePointToByte(cp);
    // Only the first unmappable code point is kept; later ones still become '?'.
    if (byte < 0 && unmapped && *unmapped == 0) *unmapped = cp;
    out += byte < 0 ? '?' : static_cast<char>(byte);
    i += len;
  }
  return out;
}

// E.g. "  -42x" skips the blanks, takes the sign and stops at x, giving -42.
long long ToNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  unsigned long long value = 0;
  bool overflow = false;
  constexpr auto kLimit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // value*10 + digit exceeds kLimit exactly when value exceeds (kLimit - digit)/10. After an
    // overflow the remaining digits are still read past, but none is added.
    if (value > (kLimit - (s[i] - '0')) / 10) overflow = true;
    if (!overflow) value = value * 10 + (s[i] - '0');
  }
  // Any magnitude above kLimit saturates, so "-9223372036854775808" lands on the minimum through
  // this path.
  if (overflow) {
    return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  }
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

}  // namespace quillmar
