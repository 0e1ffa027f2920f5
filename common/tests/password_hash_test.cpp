/*
 * Checks that hashing salts each call, keeps the password out of the stored text, and that
 * verification takes case and trailing blanks loosely but rejects any other difference.
 */
#include "common/password_hash.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(PasswordHash, SaltedHashesThatIgnoreCase) {
  std::string a = HashPassword("Secret1");
  std::string b = HashPassword("Secret1");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b) << "each hash has its own salt";
  EXPECT_LE(a.size(), 80u) << "fits the account record's field";
  EXPECT_EQ(a.find("Secret1"), std::string::npos);
  EXPECT_EQ(a.find("SECRET1"), std::string::npos);
  struct Case {
    const char* tried;
    bool ok;
  } cases[] = {{"Secret1", true}, {"SECRET1", true}, {"secret1  ", true},
               {"Secret2", false}, {"", false}, {"Secret", false}};
  // "SECRET1" and "secret1  " verify while "Secret" and "" do not.
  for (const auto& c : cases) EXPECT_EQ(VerifyPassword(c.tried, a), c.ok) << c.tried;
}

TEST(PasswordHash, PlainTextIsNeverAHash) {
  EXPECT_FALSE(IsPasswordHash("Secret1"));
  // A stored value that is not a hash never verifies, even against identical text.
  EXPECT_FALSE(VerifyPassword("Secret1", "Secret1"));
  EXPECT_FALSE(VerifyPassword("", ""));
  EXPECT_TRUE(IsPasswordHash(HashPassword("")));
  EXPECT_TRUE(VerifyPassword("", HashPassword("")));
}

}  // namespace
}  // namespace quillmar
