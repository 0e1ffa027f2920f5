// Start-up of the kiosk in a scratch folder with its own registry.
#include <gtest/gtest.h>

#include <fstream>

#include "kiosk/app/program_main.h"
#include "kiosk/state/kiosk_settings.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::kiosk {
namespace {

class ProgramMainTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch folder, and the registry's files live inside it, so no test
  // sees another's settings.
  quillmar::testing::ScratchDir dir_{"kiosk-start"};
  Registry registry_{dir_ / "registry"};

  // Points start-up at the fixture's registry and folder; a case may replace `folder` afterwards.
  ProgramEnvironment Env() {
    ProgramEnvironment env;
    env.registry = &registry_;
    env.folder = dir_.path();
    return env;
  }
  void Write(const char* name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
};

TEST_F(ProgramMainTest, TextFilesAndTheEmailList) {
  struct Case {
    const char* what;
    std::optional<std::string> release, optin;
    bool list_before;
    std::uint8_t release_present, optin_present;
    bool list_after;
  };
  // 6004 characters: the expectations below keep only the first 6000, so "TAIL" must be cut off by
  // start-up.
  const std::string long_text = std::string(6000, 'r') + "TAIL";
  // The list exists afterwards exactly when an opt-in text is present, whether or not it existed
  // before.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, false, 0, 0, false},
      {"release only", "I agree", std::nullopt, false, 1, 0, false},
      {"opt-in creates the list", std::nullopt, "Join us", false, 0, 1, true},
      {"opt-in keeps a list", "I agree", "Join us", true, 1, 1, true},
      {"long text", long_text, long_text, false, 1, 1, true},
  };
  for (const Case& c : cases) {
    // A fresh folder per case, so one case's text files and email list cannot leak into the next,
    // while the registry stays shared.
    quillmar::testing::ScratchDir dir("kiosk-texts");
    if (c.release) std::ofstream(dir / "Release.txt", std::ios::binary) << *c.release;
    if (c.optin) std::ofstream(dir / "EmailOptin.txt", std::ios::binary) << *c.optin;
    if (c.list_before) std::ofstream(dir / "EmailList.txt") << "Mary Jo,mj@example.org\n";
    ProgramEnvironment env = Env();
    env.folder = dir.path();
    KioskGlobals glo;
    StartUp(env, glo);
    EXPECT_EQ(glo.RELEASEPRESENT, c.release_present) << c.what;
    EXPECT_EQ(glo.OPTINPRESENT, c.optin_present) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "EmailList.txt"), c.list_after) << c.what;
    // A missing file leaves the text empty, since `value_or("")` yields an empty expectation.
    EXPECT_EQ(glo.RELEASETEXT, c.release.value_or("").substr(0, 6000)) << c.what;
    EXPECT_EQ(glo.EMAILTEXT, c.optin.value_or("").substr(0, 6000)) << c.what;
    // An email list that was already there keeps its contents rather than being recreated empty.
    if (c.list_before) {
      EXPECT_GT(std::filesystem::file_size(dir / "EmailList.txt"), 0u) << c.what;
    }
  }
}

TEST_F(ProgramMainTest, RunsTheFrameThenClosesTheEngineThenCleansUp) {
  std::vector<std::string> steps;
  ProgramEnvironment env = Env();
  KioskGlobals glo;
  env.run_frame = [&] {
    // The settings are in place before the frame opens.
    steps.push_back("frame reset=" + std::to_string(glo.settings.RESETTIME));
    return 0;
  };
  env.close_engine = [&] { steps.push_back("engine"); };
  env.terminate_processes = [&] { steps.push_back("clean-up"); };
  EXPECT_EQ(ProgramMain(env, glo), 0);
  // With an empty registry the reset time read before the frame opens is 10, and the engine closes
  // before the process clean-up.
  EXPECT_EQ(steps, (std::vector<std::string>{"frame reset=10", "engine", "clean-up"}));
  EXPECT_EQ(glo.APPPATH, dir_.path().string());
  EXPECT_EQ(glo.CATALOGFILE, "OrvantaCatalog.csv");
  EXPECT_EQ(glo.VERSION, "v.1.10.01");
}

TEST_F(ProgramMainTest, LogoIsLookedForInTheWorkingFolder) {
  Write("logo.png", "x");
  // The registry holds only the bare file name; the file itself sits in the working folder.
  ASSERT_TRUE(registry_.Set(Hive::LocalMachine, kKioskSettingsKey, "Logo", std::string("logo.png")).ok());
  KioskGlobals glo;
  StartUp(Env(), glo);
  EXPECT_EQ(glo.settings.LOGO, "logo.png");
}

}  // namespace
}  // namespace quillmar::kiosk
