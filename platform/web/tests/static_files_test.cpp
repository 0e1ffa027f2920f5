/*
 * Builds a throwaway web folder per process, with a hidden file, files outside it and symbolic
 * links to them. It checks that every name resolves inside the folder or not at all, alike through
 * ReadWebFile and WebFileCache. A FakeClock then shows when the cache rereads a file, drops it or
 * declines to keep it.
 */
#include "platform/web/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/clock.h"

namespace quillmar::web {
namespace {

namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("webfiles-" + std::to_string(::getpid()));
    // Removing first clears a folder left by an earlier run with the same process id.
    fs::remove_all(top_);
    web_ = top_ / "web";
    fs::create_directories(web_ / "images");
    fs::create_directories(top_ / "outside");
    Write(web_ / "all.css", "body{}");
    Write(web_ / "images" / "close.png", "PNG");
    Write(web_ / ".hidden", "secret");
    Write(top_ / "secret.txt", "secret");
    Write(top_ / "outside" / "file.txt", "secret");
    // Both links point outside web_, so serving either would expose "secret".
    fs::create_symlink(top_ / "secret.txt", web_ / "link.txt");
    fs::create_directory_symlink(top_ / "outside", web_ / "linkdir");
  }
  void TearDown() override { fs::remove_all(top_); }
  static void Write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
  fs::path top_, web_;
};

TEST_F(StaticFilesTest, NoNameLeavesTheWebFolder) {
  struct Case {
    std::string name;
    // "%2Epng" decodes to ".png" and is found, while "%2E%2E%2F" decodes to "../" and is refused.
    // "//etc/passwd" loses its leading slashes and is looked for inside web_.
    FileLookup expected;
  } cases[] = {
      {"/all.css", FileLookup::Ok},
      {"/images/close.png?v=2", FileLookup::Ok},
      {"/images/close%2Epng", FileLookup::Ok},
      {"/missing.htm", FileLookup::NotFound},
      {"/images", FileLookup::NotFound},
      {"/images/", FileLookup::NotFound},
      {"/", FileLookup::BadName},
      {"/../secret.txt", FileLookup::BadName},
      {"/images/../../secret.txt", FileLookup::BadName},
      {"/%2e%2e/secret.txt", FileLookup::BadName},
      {"/%2E%2E%2Fsecret.txt", FileLookup::BadName},
      {"/images/..%2f..%2fsecret.txt", FileLookup::BadName},
      {"/..\\secret.txt", FileLookup::BadName},
      {"/images%5c..%5c..%5csecret.txt", FileLookup::BadName},
      {std::string("/all.css\0.htm", 13), FileLookup::BadName},
      {"/all.css%00.htm", FileLookup::BadName},
      {"/.hidden", FileLookup::BadName},
      {"//etc/passwd", FileLookup::NotFound},
      {"/link.txt", FileLookup::NotFound},
      {"/linkdir/file.txt", FileLookup::NotFound},
      {"/all.css%", FileLookup::BadName},
  };
  // The cache uses the system clock here; the second read of a found name normally comes from the
  // kept copy.
  WebFileCache cache;
  for (const auto& c : cases) {
    std::string content;
    EXPECT_EQ(ReadWebFile(web_, c.name, &content), c.expected) << c.name;
    if (c.expected == FileLookup::Ok) {
      // Content of "secret" would mean a name reached a file outside web_ or the hidden one.
      EXPECT_NE(content, "secret");
    }
    // The copies answer alike, the first time and again.
    for (int i = 0; i < 2; ++i) {
      std::shared_ptr<const std::string> copy;
      EXPECT_EQ(cache.Read(web_, c.name, &copy), c.expected) << c.name << " read " << i;
      if (c.expected == FileLookup::Ok) {
        EXPECT_EQ(*copy, content) << c.name;
      }
    }
  }
}

TEST_F(StaticFilesTest, CopiesAreReadAgainOnceTheyAreOldEnough) {
  FakeClock clock;
  WebFileCache cache(clock);
  auto read = [&](const std::string& name) {
    std::shared_ptr<const std::string> content;
    FileLookup lookup = cache.Read(web_, name, &content);
    return lookup == FileLookup::Ok ? *content : std::string("lookup ") + std::to_string(int(lookup));
  };
  EXPECT_EQ(read("/all.css"), "body{}");
  Write(web_ / "all.css", "body{color:red}");
  // The rewrite is not seen yet: the copy is younger than kRecheckMs, and the query does not
  // change the key.
  EXPECT_EQ(read("/all.css?v=2"), "body{}") << "the copy, whatever the query";
  // Exactly kRecheckMs makes the copy old enough, since only a younger copy is served.
  clock.AdvanceMs(WebFileCache::kRecheckMs);
  EXPECT_EQ(read("/all.css"), "body{color:red}");
  fs::remove(web_ / "all.css");
  clock.AdvanceMs(WebFileCache::kRecheckMs);
  // Both sides are the text for a failed lookup, so the removed file is no longer served.
  EXPECT_EQ(read("/all.css"), read("/missing.css")) << "a file gone is gone from the copies too";
  // A file too large to keep is read each time.
  Write(web_ / "big.js", std::string(WebFileCache::kMaxFileBytes + 1, 'a'));
  EXPECT_EQ(read("/big.js").size(), WebFileCache::kMaxFileBytes + 1);
  // No clock step is needed, because a file over kMaxFileBytes was never kept.
  Write(web_ / "big.js", "small now");
  EXPECT_EQ(read("/big.js"), "small now");
}

TEST(ContentTypes, ByExtensionWithTheSitesFallback) {
  EXPECT_EQ(ContentTypeFor("/a/b.PNG", "text/html"), "image/png");
  // Extensions match without regard to case or query.
  EXPECT_EQ(ContentTypeFor("/x.css?1", "text/html"), "text/css");
  EXPECT_EQ(ContentTypeFor("/x.weird", "text/html"), "text/html");
  EXPECT_TRUE(IsTemplateName("/page.HTM"));
  EXPECT_FALSE(IsTemplateName("/all.js"));
}

}  // namespace
}  // namespace quillmar::web
