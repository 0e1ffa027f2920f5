// A fresh folder for one test, removed again when the test ends. Its name
// carries the process id and the running test's name, so tests that run
// side by side never share one. The child process of a death test dies
// without running destructors, so its folder lies inside the folder of the
// test that started it, which removes both.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmar::testing {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix) {
    const bool death_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    std::string name = std::string(prefix) + "-" + std::to_string(death_child ? ::getppid() : ::getpid());
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
      name += std::string("-") + test->name();
    }
    path_ = std::filesystem::temp_directory_path() / name;
    if (death_child) path_ /= "death-" + std::to_string(::getpid());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmar::testing
