/*
 * Tests a Registry that writes each hive to a text file in the registry export format inside a
 * scratch folder. Values set through it must appear in that file with strings escaped, 32-bit
 * numbers as eight hex digits and byte arrays as comma-separated hex. Reads must match key paths
 * and value names regardless of case, and hives must stay separate. The parser must skip comment
 * lines and unreadable values, and several Registry objects writing one hive at once must lose no
 * value.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/scratch_dir.h"

namespace quillmar {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  ::quillmar::testing::ScratchDir scratch_{"registry-test"};
  // dir_ is a reference into scratch_ and is declared after it, so it is bound only once scratch_
  // exists; with the two fields swapped it would refer to an object not yet built.
  const std::filesystem::path& dir_ = scratch_.path();
};

constexpr const char* kKey = R"(SOFTWARE\Quillmar\Pellmont\1.0\Settings)";

TEST_F(RegistryTest, MissingHiveIsEmpty) {
  Registry reg(dir_);
  // Nothing has been written yet, so there is no hive file, and Get reports an empty result rather
  // than an error.
  EXPECT_FALSE(reg.Get(Hive::LocalMachine, kKey, "ListeningPort"));
}

TEST_F(RegistryTest, WritesTheExportFormat) {
  Registry reg(dir_);
  ASSERT_TRUE(reg.Set(Hive::LocalMachine, kKey, "ListeningPort", std::string("8080")).ok());
  // Each backslash and quote in the value gets a backslash of its own, so C:\a "b" is written as
  // "C:\\a \"b\"".
  ASSERT_TRUE(reg.Set(Hive::LocalMachine, kKey, "Path", std::string(R"(C:\a "b")")).ok());
  // 31 is written as dword:0000001f: eight lowercase hex digits, zero-padded.
  ASSERT_TRUE(reg.Set(Hive::LocalMachine, kKey, "Count", std::uint32_t{31}).ok());
  ASSERT_TRUE(reg.Set(Hive::LocalMachine, kKey, "GUID",
                      std::vector<std::uint8_t>{0x01, 0xab, 0xff}).ok());
  std::ifstream in(reg.HiveFile(Hive::LocalMachine));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The file starts with the editor header and a blank line, the key gains the HKEY_LOCAL_MACHINE
  // prefix, and the section ends with a blank line.
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillmar\\Pellmont\\1.0\\Settings]\n"
            "\"ListeningPort\"=\"8080\"\n"
            "\"Path\"=\"C:\\\\a \\\"b\\\"\"\n"
            "\"Count\"=dword:0000001f\n"
            "\"GUID\"=hex:01,ab,ff\n\n");
}

TEST_F(RegistryTest, ReadsBackWithoutRegardToCase) {
  Registry reg(dir_);
  ASSERT_TRUE(reg.Set(Hive::LocalMachine, kKey, "PrefBrands", std::string("SC;CB")).ok());
  EXPECT_EQ(reg.GetString(Hive::LocalMachine, R"(software\quillmar\pellmont\1.0\settings)",
                          "prefbrands"),
            "SC;CB");
  EXPECT_FALSE(reg.GetString(Hive::CurrentUser, kKey, "PrefBrands")) << "hives are apart";
  ASSERT_TRUE(reg.Set(Hive::LocalMachine, kKey, "PREFBRANDS", std::string("X")).ok());
  EXPECT_EQ(reg.GetString(Hive::LocalMachine, kKey, "PrefBrands"), "X") << "replaced, not added";
  ASSERT_TRUE(reg.Delete(Hive::LocalMachine, kKey, "prefbrands").ok());
  EXPECT_FALSE(reg.GetString(Hive::LocalMachine, kKey, "PrefBrands"));
}

TEST_F(RegistryTest, ParsesHandWrittenFiles) {
  // The input uses CRLF line ends, has a comment line, and continues a hex value onto a second
  // line after a trailing backslash; the dword with non-hex digits is dropped.
  auto sections = ParseRegistryFile(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Corvane\\NetKit\\GUID]\r\n"
      "\"GUID\"=hex:01,02,03,04,\\\r\n  05,06,07,08\r\n"
      "\"Description\"=\"Caf\xC3\xA9\"\r\n"
      "\"Broken\"=dword:zz\r\n");
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].entries.size(), 2u) << "an unreadable value is skipped";
  // The continuation joins both lines into one value of 8 bytes.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(sections[0].entries[0].value).size(), 8u);
  // UTF-8 text in the file is returned in its Windows-1252 form, one byte per character.
  EXPECT_EQ(std::get<std::string>(sections[0].entries[1].value), "Caf\xE9");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread opens its own Registry on the same folder, so writes through separate objects
      // must merge in the hive file rather than replace one another; 8 threads of 10 names give v0
      // to v79.
      Registry reg(dir_);
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(reg.Set(Hive::CurrentUser, "K", "v" + std::to_string(t * 10 + i), std::uint32_t(i)).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  // A fresh Registry reads only what reached the file, so all 80 names must be there.
  Registry reg(dir_);
  for (int n = 0; n < 80; ++n) {
    EXPECT_TRUE(reg.Get(Hive::CurrentUser, "K", "v" + std::to_string(n))) << n;
  }
}

}  // namespace
}  // namespace quillmar
