// The HTTP call against a loopback stub: the success marker, a refusal, a
// time-out, a reply in many small writes, a reply cut off, no server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

#include "kiosk/http/http_runner.h"
#include "kiosk/http/testing/http_stub.h"

namespace quillmar::kiosk {
namespace {

using testing::HttpStub;
using testing::StubReply;

constexpr char kThanks[] =
    "<html><table><tr><td>Thank You!<br>Your Request Has Been Sent!</table></html>";
constexpr char kRefused[] =
    "<html><table><tr><td>We're sorry, No further requests are being accepted at this "
    "time!</table></html>";

// The call counts as a success only when the thanks text is found; a reply without it, such as the
// refusal, is reported as kHttpFailed rather than kHttpNoMarker.
HttpCallOptions RequestOptions() {
  HttpCallOptions o;
  o.connect_timeout_ms = 5000;
  o.total_timeout_ms = 10000;
  o.marker = "YOUR REQUEST HAS BEEN SENT";
  o.missing_marker_status = kHttpFailed;
  return o;
}

// Runs one call through the runner, as a window does, and waits for its
// result on this (the GUI) thread.
HttpResult RunOnce(HttpRunner& runner, const std::string& url, const HttpCallOptions& options) {
  QObject context;
  std::optional<HttpResult> got;
  runner.Start(url, options, &context, [&](const HttpResult& r) { got = r; });
  // The 60-second cap keeps a lost result from hanging the test; processEvents in 20 ms slices
  // lets the queued result reach the receiver on this thread.
  auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!got && std::chrono::steady_clock::now() < cap) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_TRUE(got) << "no result handed back";
  // Without a result, a default HttpResult (kHttpFailed) is returned so the checks that follow
  // still run.
  return got.value_or(HttpResult{});
}

TEST(HttpCallTest, ReplyKindsGiveTheirStatus) {
  std::string big(40000, 'x');
  struct Case {
    const char* what;
    StubReply reply;
    long total_timeout_ms;
    int status;
  };
  // The trickle case gets 30 s because each byte goes out in its own write; the silent case gets
  // 300 ms so its total time-out ends it quickly. The two 40000-byte cases show that only the
  // first 16384 bytes are searched.
  const Case cases[] = {
      {"marker", {StubReply::Kind::Whole, kThanks}, 10000, kHttpOk},
      {"refusal", {StubReply::Kind::Whole, kRefused}, 10000, kHttpFailed},
      {"marker in one-byte writes", {StubReply::Kind::Trickle, kThanks}, 30000, kHttpOk},
      {"marker, then the reply is cut off", {StubReply::Kind::CutOff, kThanks}, 10000, kHttpFailed},
      {"no answer within the total time-out", {StubReply::Kind::Silent, ""}, 300, kHttpFailed},
      {"marker after the kept bytes", {StubReply::Kind::Whole, big + kThanks}, 10000, kHttpFailed},
      {"long reply, marker first", {StubReply::Kind::Whole, kThanks + big}, 10000, kHttpOk},
  };
  HttpRunner runner;
  for (const Case& c : cases) {
    // A fresh stub for each case, so targets() holds exactly that case's one request.
    HttpStub stub;
    stub.Script({c.reply});
    HttpCallOptions options = RequestOptions();
    options.total_timeout_ms = c.total_timeout_ms;
    HttpResult r = RunOnce(runner, stub.base() + "/postrequest.htm?Name=A", options);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.error;
    EXPECT_LE(r.reply.size(), 16384u) << c.what;
    EXPECT_EQ(stub.targets(), std::vector<std::string>{"/postrequest.htm?Name=A"}) << c.what;
  }
}

TEST(HttpCallTest, NoServerIsAFailure) {
  int port;
  {
    HttpStub closed;  // a port that was free a moment ago and is closed now
    port = closed.port();
  }
  HttpRunner runner;
  HttpResult r = RunOnce(runner, "http://127.0.0.1:" + std::to_string(port) + "/login.html",
                         RequestOptions());
  // A refused connection is a transport failure, and with no reply the response code stays 0.
  EXPECT_EQ(r.status, kHttpFailed);
  EXPECT_EQ(r.http_code, 0);
}

TEST(HttpCallTest, MissingMarkerTakesTheCallersCode) {
  HttpStub stub;
  stub.Script({{StubReply::Kind::Whole, "<html>nothing here</html>"},
               {StubReply::Kind::Whole, "<b>totalrecords=$300$$</b>"}});
  HttpRunner runner;
  HttpCallOptions options;
  options.connect_timeout_ms = 3000;
  options.marker = "TOTALRECORDS";
  // The first scripted reply lacks the marker, and these options keep the default
  // missing_marker_status, kHttpNoMarker.
  EXPECT_EQ(RunOnce(runner, stub.base() + "/login.html?Action=Init", options).status, kHttpNoMarker);
  HttpResult found = RunOnce(runner, stub.base() + "/login.html?Action=Init", options);
  EXPECT_EQ(found.status, kHttpOk);  // the marker is looked for upper-cased
  EXPECT_EQ(found.reply, "<b>totalrecords=$300$$</b>");
}

TEST(HttpCallTest, ResultOfAClosedWindowIsDropped) {
  HttpStub stub;
  stub.Script({{StubReply::Kind::Whole, kThanks}});
  HttpRunner runner;
  bool called = false;
  {
    QObject context;
    // The context is destroyed at the end of this block, before the result can be delivered.
    runner.Start(stub.base() + "/x", RequestOptions(), &context, [&](const HttpResult&) { called = true; });
  }
  // WaitForAll joins the call's thread, which posts its event before ending, so the processEvents
  // that follows delivers it to a receiver that finds the target gone.
  runner.WaitForAll();
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillmar::kiosk
