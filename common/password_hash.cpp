/*
 * Makes and checks yescrypt password hashes with libxcrypt's reentrant calls, keyed on the
 * clipped, upper-cased password so letter case and trailing blanks never matter. HashPassword
 * draws a fresh salt on each call, and VerifyPassword rehashes using the stored hash as the
 * setting, then compares the whole result.
 */
#include "common/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "platform/text.h"

namespace quillmar {
namespace {

constexpr std::string_view kPrefix = "$y$";

std::string Key(std::string_view password) { return Upper(Clip(password)); }

}  // namespace

std::string HashPassword(std::string_view password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // A count of 0 and no random bytes let libxcrypt choose its default cost and gather the salt
  // randomness itself.
  if (!crypt_gensalt_rn(kPrefix.data(), 0, nullptr, 0, salt, sizeof salt)) return {};
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  std::string key = Key(password);
  const char* hash = crypt_rn(key.c_str(), salt, data.get(), sizeof *data);
  // libxcrypt reports failure either as a null result or as a text starting with '*'.
  if (!hash || hash[0] == '*') return {};
  return hash;
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  std::string setting(Clip(stored));
  if (!IsPasswordHash(setting)) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  std::string key = Key(password);
  const char* hash = crypt_rn(key.c_str(), setting.c_str(), data.get(), sizeof *data);
  if (!hash || hash[0] == '*') return false;
  // Constant-time comparison: the time taken says nothing about the hash.
  std::size_t n = std::strlen(hash);
  // This check also keeps the loop below from reading past the end of setting.
  if (n != setting.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(hash[i] ^ setting[i]);
  return diff == 0;
}

bool IsPasswordHash(std::string_view stored) { return Clip(stored).substr(0, kPrefix.size()) == kPrefix; }

}  // namespace quillmar
