#include "platform/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "platform/web/http_wire.h"
#include "platform/web/web_error.h"

namespace quillmar {
namespace {

using web::HttpRequestError;
using web::WebError;

// Each failure is known by its own predicates only: a code of one domain
// never reads as an errno value or as another domain's code, even where
// the numbers the domains have always used agree (the record files' "File
// Not Found" is 2, as ENOENT is; the web server's listen failure was 1, as
// EPERM is).
TEST(StatusTest, DomainsNeverMistakeEachOther) {
  struct Case {
    const char* what;
    Status status;
    bool system, file, http, web;
  } cases[] = {
      {"ENOENT", Status::System(ENOENT, "t"), true, false, false, false},
      {"EPERM", Status::System(EPERM, "t"), true, false, false, false},
      {"file not found", Status(FileError::kNotFound, "t"), false, true, false, false},
      {"file system", Status(FileError::kSystem, "t"), false, true, false, false},
      {"incomplete request", Status(HttpRequestError::kIncomplete, "t"), false, false, true, false},
      {"header too large", Status(HttpRequestError::kHeaderTooLarge, "t"), false, false, true, false},
      {"listen", Status(WebError::kListen, "t"), false, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.what;
    EXPECT_EQ(c.status.IsSystem(), c.system) << c.what;
    EXPECT_EQ(c.status.IsIn<FileError>(), c.file) << c.what;
    EXPECT_EQ(c.status.IsIn<HttpRequestError>(), c.http) << c.what;
    EXPECT_EQ(c.status.IsIn<WebError>(), c.web) << c.what;
    EXPECT_EQ(c.status.system_error() != 0, c.system) << c.what;
  }
  EXPECT_FALSE(Status::System(ENOENT, "t").Is(FileError::kNotFound));
  EXPECT_FALSE(Status(FileError::kNotFound, "t").Is(FileError::kRecordNotFound));
  EXPECT_FALSE(Status::System(EPERM, "t").Is(WebError::kListen));
  EXPECT_FALSE(Status(HttpRequestError::kIncomplete, "t").Is(WebError::kListen));
  EXPECT_TRUE(Status(WebError::kListen, "t").Is(WebError::kListen));
  EXPECT_EQ(Status::System(ENOENT, "t").system_error(), ENOENT);
}

// A system failure is a failure whatever number the caller found: a call
// that set no errno must not turn into success.
TEST(StatusTest, SystemFailureWithoutAnErrnoValueStaysAFailure) {
  for (int error : {0, -1, 4096, 1 << 20}) {
    Status s = Status::System(error, "Unable to write x");
    EXPECT_FALSE(s.ok()) << error;
    EXPECT_EQ(s.system_error(), EIO) << error;
    EXPECT_EQ(s.text(), "Unable to write x");
  }
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status::Ok().text().empty());
}

}  // namespace
}  // namespace quillmar
