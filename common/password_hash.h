// Salted password hashes for the performer accounts and the kiosk's
// administrator password. The hash is made from the upper-cased password,
// so matching keeps ignoring letter case; a hash fits an 80-byte field.
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

// A new salted (yescrypt) hash of the upper-cased password; empty when the
// system cannot make one.
std::string HashPassword(std::string_view password);

// Whether `password` matches `stored` (a hash made by HashPassword).
// Comparison ignores letter case and trailing blanks of the password.
bool VerifyPassword(std::string_view password, std::string_view stored);

// Whether a stored value is one of our hashes (and not, say, a password
// written into the file by another program).
bool IsPasswordHash(std::string_view stored);

}  // namespace quillmar
