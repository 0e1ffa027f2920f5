/*
 * Tests how PrepareXdgRuntimeDir treats XDG_RUNTIME_DIR and QUILLMAR_RUN_DIR. Each test first
 * clears both, points TMPDIR at a scratch folder, and restores all three afterwards. A table of
 * cases sets the environment, checks where RuntimeDirPath puts the runtime folder, calls
 * PrepareXdgRuntimeDir, and checks that the folder has not moved. Where XDG_RUNTIME_DIR is
 * replaced, it must name a private "xdg" folder inside a private runtime folder, and a second call
 * must succeed. A second test checks that a failed call leaves both variables alone.
 */
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/scratch_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// Returns nullopt for an unset variable, so an unset variable and one set to an empty string stay
// distinct.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Inverse of Env: nullopt unsets the variable, and a value overwrites it.
void SetEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// lstat reports a symbolic link's own mode, not its target's; the mask keeps the permission and
// special bits, and a missing path gives 0.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class XdgRuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values are saved in kNames order, so TearDown can pair saved_[i] with kNames[i].
    for (const char* name : kNames) saved_.push_back(Env(name));
    for (const char* name : kNames) ::unsetenv(name);
    // The fallback runtime folder goes below the system's temporary folder.
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) SetEnv(kNames[i], saved_[i]);
  }
  static constexpr const char* kNames[] = {"XDG_RUNTIME_DIR", "QUILLMAR_RUN_DIR", "TMPDIR"};
  testing::ScratchDir scratch_{"xdg-runtime"};
  std::vector<std::optional<std::string>> saved_;
};

// Whatever happens to XDG_RUNTIME_DIR, the mailslot folder stays where it
// was, so the programs that did not change it still find each other.
TEST_F(XdgRuntimeDirTest, OnlyAMissingOrOpenFolderIsReplacedAndTheMailslotFolderStays) {
  const fs::path tmp = scratch_.path();
  // The fallback is named after the user id and lies under TMPDIR, that is, inside scratch_.
  const fs::path fallback = tmp / ("quillmar-" + std::to_string(::getuid()));
  struct Case {
    const char* what;
    std::optional<std::string> xdg;  // XDG_RUNTIME_DIR before
    unsigned xdg_mode;               // made with this mode when not 0
    std::optional<std::string> run;  // QUILLMAR_RUN_DIR before
    bool replaced;
    fs::path run_after;  // the runtime folder after (pinned when replaced)
  } cases[] = {
      {"not set", std::nullopt, 0, std::nullopt, true, fallback},
      {"empty", "", 0, std::nullopt, true, fallback},
      {"private", (tmp / "private").string(), 0700, std::nullopt, false, tmp / "private" / "quillmar"},
      {"readable by others", (tmp / "open").string(), 0755, std::nullopt, true, tmp / "open" / "quillmar"},
      {"missing folder", (tmp / "gone").string(), 0, std::nullopt, true, tmp / "gone" / "quillmar"},
      {"the run folder set", std::nullopt, 0, (tmp / "run").string(), true, tmp / "run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEnv("XDG_RUNTIME_DIR", c.xdg);
    SetEnv("QUILLMAR_RUN_DIR", c.run);
    // A mode of 0 leaves the folder uncreated, which is how "missing folder" is made.
    if (c.xdg_mode != 0) {
      fs::create_directories(*c.xdg);
      ::chmod(c.xdg->c_str(), c.xdg_mode);
    }
    if (c.run) {
      fs::create_directories(*c.run);
      ::chmod(c.run->c_str(), 0755);
    }
    // In these cases QUILLMAR_RUN_DIR is used as it stands; otherwise the path is a "quillmar"
    // folder under XDG_RUNTIME_DIR, or the fallback when that variable is unset or empty.
    const fs::path before = RuntimeDirPath();
    ASSERT_EQ(before, c.run_after);

    Status s = PrepareXdgRuntimeDir();
    ASSERT_TRUE(s.ok()) << s.text();

    EXPECT_EQ(RuntimeDirPath(), before);
    if (c.replaced) {
      // For "readable by others", before is tmp/open/quillmar, so XDG_RUNTIME_DIR becomes
      // tmp/open/quillmar/xdg and QUILLMAR_RUN_DIR is pinned to tmp/open/quillmar.
      EXPECT_EQ(Env("XDG_RUNTIME_DIR"), (before / "xdg").string());
      EXPECT_EQ(Env("QUILLMAR_RUN_DIR"), before.string());
      EXPECT_EQ(Mode(before), 0700u);
      EXPECT_EQ(Mode(before / "xdg"), 0700u);
    } else {
      EXPECT_EQ(Env("XDG_RUNTIME_DIR"), c.xdg);
      EXPECT_EQ(Env("QUILLMAR_RUN_DIR"), c.run);
    }
    EXPECT_EQ(PrepareXdgRuntimeDir().ok(), true) << "a second call finds it private";
    EXPECT_EQ(RuntimeDirPath(), before);
    // The fallback is removed so the next case does not find a folder that an earlier case already
    // made private.
    fs::remove_all(fallback);
  }
}

TEST_F(XdgRuntimeDirTest, AFolderThatCannotBeMadeChangesNothing) {
  // A plain file stands where XDG_RUNTIME_DIR points, so no folder can be made there and preparing
  // must fail.
  const fs::path file = scratch_ / "a-file";
  std::ofstream(file) << "x";
  ::setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
  Status s = PrepareXdgRuntimeDir();
  EXPECT_FALSE(s.ok());
  // On failure neither variable is changed or added.
  EXPECT_EQ(Env("XDG_RUNTIME_DIR"), file.string());
  EXPECT_EQ(Env("QUILLMAR_RUN_DIR"), std::nullopt);
}

}  // namespace
}  // namespace quillmar
