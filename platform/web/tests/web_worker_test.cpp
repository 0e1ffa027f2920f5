/*
 * Tests WebWorker without a network: each test turns raw request text into a RequestData through
 * the fixture's Data, whose reply channel is a FakeChannel that records every write and the final
 * Finish call. TestWorker lets a test supply the page as a lambda and logs each part name it is
 * asked to run, so assertions can check both the bytes sent and the parts dispatched. SetUp writes
 * a small site (one template page and one gif) into a temporary directory and points the server's
 * site settings at it and at fixed style and script lists. Head and Body split whatever the most
 * recent channel received at its first blank line.
 */
#include "platform/web/web_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/net_engine.h"

namespace quillmar::web {
namespace {

namespace fs = std::filesystem;

// Every write is recorded even when fail is set, so a test can count the writes a worker attempted
// after the client went away.
struct FakeChannel : ReplyChannel {
  bool Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return !fail;
  }
  void Finish(bool keep) override {
    finished = true;
    keep_alive = keep;
  }
  // Joins the writes in order, giving the bytes as the client would receive them.
  std::string All() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
  bool fail = false;
  bool finished = false;
  bool keep_alive = false;
};

// A worker with a few parts of its own: one echoes a request value, one
// writes a fixed text.
class TestWorker : public WebWorker {
 public:
  using WebWorker::WebWorker;
  // When unset, the base class serves the requested name as a file from the site directory.
  std::function<void(TestWorker&)> page;
  void ServePageOrFile(std::string_view name) override {
    if (page) {
      page(*this);
    } else {
      WebWorker::ServePageOrFile(name);
    }
  }
  // Each name is logged before anything else, so names that produce no output still show up in
  // parts_run.
  void DispatchPart(std::string_view name) override {
    parts_run.emplace_back(name);
    if (name == "Echo") Send(GetValue("Text"));
    if (name == "Fixed") Send("[fixed]");
    // Sends a part tag as output, to show that text a part sends is never expanded again.
    if (name == "Nested") Send("<!-- Net:Fixed -->");
  }
  std::vector<std::string> parts_run;
};

class WebWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs apart; remove_all clears anything left by an
    // earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("webworker-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "web" / "images");
    std::ofstream(dir_ / "web" / "page.htm") << "<p><!-- Net:Fixed --></p>\r\n";
    std::ofstream(dir_ / "web" / "images" / "x.gif") << "GIF<!-- Net:Fixed -->";
    server_.site().app_path = dir_.string() + "/";
    server_.site().styles_all = {"all.css"};
    server_.site().styles_firefox = {"firefox.css"};
    server_.site().styles_msie6 = {"msie6.css"};
    server_.site().scripts_all = {"all.js"};
    server_.site().scripts_msie6 = {"msie6.js"};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parses with default limits and creates a new FakeChannel each time, so Head and Body read only
  // the reply of the last RequestData made.
  RequestData Data(const std::string& raw) {
    HttpRequest r;
    Status s = ParseRequest(raw, {}, &r);
    EXPECT_TRUE(s.ok()) << s.text();
    RequestData d;
    d.web_server = &server_;
    d.from_ip = "127.0.0.1";
    d.data_string = RequestText(r);
    d.request = std::make_shared<HttpRequest>(std::move(r));
    channel_ = std::make_shared<FakeChannel>();
    d.reply = channel_;
    return d;
  }
  static std::string Get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n";
  }
  // The body of the reply (after the head).
  std::string Body() const {
    std::string all = channel_->All();
    return all.substr(all.find("\r\n\r\n") + 4);
  }
  std::string Head() const {
    std::string all = channel_->All();
    return all.substr(0, all.find("\r\n\r\n") + 4);
  }

  NetEngine engine_;
  WebServer server_{engine_, nullptr};
  std::shared_ptr<FakeChannel> channel_;
  fs::path dir_;
};

TEST_F(WebWorkerTest, PartTagsExpandOnlyInTheProgramsOwnText) {
  // The page's own tag runs the part; the part's echo of a request value
  // holding a tag stays text, and a part never expands tags it sends.
  TestWorker w(Data(Get("/p?Text=%3C!--%20Net:Fixed%20--%3E")));
  // The Echo value decodes to a part tag but must stay text; "bad name" contains a space and is no
  // part name, so its tag is also left as it is.
  w.page = [](TestWorker& t) {
    t.Send("a<!-- Net:Echo -->b<!-- Net:Nested -->c<!-- Net:bad name -->d", 1, 0, kSendBeginReply);
  };
  w.Process();
  EXPECT_EQ(Body(), "a<!-- Net:Fixed -->b<!-- Net:Fixed -->c<!-- Net:bad name -->d");
  EXPECT_EQ(w.parts_run, (std::vector<std::string>{"Echo", "Nested"}));
}

// With no range, trailing blanks are dropped: "abc   " becomes "abc" and "   " becomes nothing. A
// range is 1-based and inclusive: (3, 5) of "0123456789" gives "234", and (1, 4) keeps the blanks
// of "xy  ", giving "abc234xy  ".
TEST_F(WebWorkerTest, SendTakesPositionsAndDropsTrailingBlanks) {
  TestWorker w(Data(Get("/p")));
  w.page = [](TestWorker& t) {
    t.Send("abc   ");
    t.Send("   ");
    t.Send("0123456789", 3, 5);
    t.Send("xy  ", 1, 4);
  };
  w.Process();
  EXPECT_EQ(Body(), "abc234xy  ");
}

TEST_F(WebWorkerTest, SmallReplyLeavesInOneWriteWithItsLength) {
  TestWorker w(Data(Get("/p")));
  w.page = [](TestWorker& t) {
    t.Send("<html>", 1, 0, kSendBeginReply | kSendNoCache);
    t.Send("</html>");
  };
  w.Process();
  ASSERT_EQ(channel_->writes.size(), 1u);
  // 6 bytes of "<html>" plus 7 of "</html>" make the 13.
  EXPECT_NE(Head().find("Content-Length: 13\r\n"), std::string::npos);
  EXPECT_NE(Head().find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_TRUE(channel_->finished);
  EXPECT_TRUE(channel_->keep_alive);
}

TEST_F(WebWorkerTest, LongReplyIsChunkedAndArrivesWhole) {
  std::string block(5000, 'x');
  TestWorker w(Data(Get("/p")));
  w.page = [&](TestWorker& t) {
    // 20 blocks of 5000 bytes, 100000 in all, too many to send in one write, so the reply goes out
    // in chunks.
    for (int i = 0; i < 20; ++i) t.Send(block);
  };
  w.Process();
  EXPECT_GT(channel_->writes.size(), 2u);
  EXPECT_NE(Head().find("Transfer-Encoding: chunked"), std::string::npos);
  // Undo the chunking.
  std::string body = Body(), plain;
  std::size_t at = 0;
  // Each chunk is a hex size line, CRLF, the data and another CRLF, hence the step of eol + 2 + n
  // + 2; a size of zero ends the body.
  while (true) {
    std::size_t eol = body.find("\r\n", at);
    std::size_t n = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (n == 0) break;
    plain += body.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  EXPECT_EQ(plain.size(), 100000u);
  EXPECT_TRUE(channel_->keep_alive);
}

// HTTP/1.0 cannot be chunked, so a long reply ends by closing the connection instead of declaring
// a length.
TEST_F(WebWorkerTest, Http10LongReplyEndsWithTheConnection) {
  TestWorker w(Data("GET /p HTTP/1.0\r\n\r\n"));
  w.page = [](TestWorker& t) { t.Send(std::string(40000, 'y')); };
  w.Process();
  EXPECT_NE(Head().find("Connection: close"), std::string::npos);
  EXPECT_EQ(Body().size(), 40000u);
  EXPECT_FALSE(channel_->keep_alive);
}

TEST_F(WebWorkerTest, ValuesFromQueryFormAndStore) {
  // The form body counts 9 bytes for "Name=Form", 1 for "&" and 16 for "Title=Rock%26Pop", which
  // is the 26.
  std::string raw =
      "POST /p?Name=Query HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 26\r\n\r\nName=Form&Title=Rock%26Pop";
  TestWorker w(Data(raw));
  // Names match regardless of case, and %26 decodes to "&".
  EXPECT_EQ(w.GetValue("NAME"), "Query") << "the query comes first";
  EXPECT_EQ(w.GetValue("title"), "Rock&Pop");
  EXPECT_EQ(w.GetValue("Artist"), "");
  w.SetValue("_parentPage", "ProcessRequest");
  EXPECT_EQ(w.GetValue("_PARENTPAGE"), "ProcessRequest");
  EXPECT_FALSE(w.IsAsync());
  TestWorker async(Data(Get("/p", "X-Requested-With: XMLHttpRequest\r\n")));
  EXPECT_TRUE(async.IsAsync());
}

TEST_F(WebWorkerTest, SessionsByCookie) {
  std::string id;
  {
    // The server never issued this id, so the worker starts with no session and StartSession
    // creates a fresh id.
    TestWorker w(Data(Get("/p", "Cookie: SessionID=made-up-by-client\r\n")));
    w.page = [&](TestWorker& t) {
      EXPECT_EQ(t.SessionId(), "") << "an unknown id is not adopted";
      t.StartSession();
      id = t.SessionId();
      t.SetSessionValue("LoginName", "Mary");
      t.Send("x", 1, 0, kSendBeginReply);
    };
    w.Process();
    EXPECT_NE(id, "made-up-by-client");
    EXPECT_NE(Head().find("Set-Cookie: SessionID=" + id + "; Path=/; HttpOnly\r\n"), std::string::npos);
  }
  // The session is found even with other cookies ahead of it; since it already exists, no
  // Set-Cookie is sent.
  TestWorker again(Data(Get("/p", "Cookie: other=1; SessionID=" + id + "\r\n")));
  again.page = [&](TestWorker& t) {
    EXPECT_EQ(t.SessionId(), id);
    EXPECT_EQ(t.GetSessionValue("loginname"), "Mary");
    t.Send("x");
  };
  again.Process();
  EXPECT_EQ(Head().find("Set-Cookie"), std::string::npos);
}

TEST_F(WebWorkerTest, FrameworkTexts) {
  TestWorker w(Data(Get("/p", "User-Agent: Mozilla/5.0 (X11; Linux) Firefox/115.0\r\n")));
  EXPECT_EQ(w.DocType(),
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
            "\"http://www.w3.org/TR/html4/loose.dtd\"><html>\r\n");
  EXPECT_EQ(w.BodyTag("PageBody", "", "PageBodyDiv", true),
            "<body class=\"PageBody\" onload=\"javascript:bodyOnLoad();\">\r\n<div class=\"PageBodyDiv\">\r\n");
  EXPECT_EQ(w.BodyTag("PageBody", "ClearPage();", "PageBodyDiv", false),
            "<body class=\"PageBody\" onload=\"ClearPage();\">\r\n<div class=\"PageBodyDiv\">\r\n");
  // The Firefox user agent gets the common stylesheet plus the Firefox one, but only the common
  // script, because the scripts are set up only for all browsers and MSIE 6.
  EXPECT_EQ(w.StyleLinks(),
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"styles/all.css\" />\r\n"
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"styles/firefox.css\" />\r\n");
  EXPECT_EQ(w.ScriptLinks(), "<script type=\"text/javascript\" src=\"scripts/all.js\"></script>\r\n");
  EXPECT_EQ(w.LinkText("PageHeader"), "PageHeader");
  EXPECT_EQ(w.AlertScript(), "");
  w.SetAlert("Say \"hi\"</script>");
  EXPECT_EQ(w.AlertScript(),
            "<script type=\"text/javascript\">alert(\"Say \\\"hi\\\"\\x3c/script\\x3e\");</script>\r\n");
  TestWorker ie6(Data(Get("/p", "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n")));
  EXPECT_NE(ie6.ScriptLinks().find("scripts/msie6.js"), std::string::npos);
  EXPECT_NE(ie6.StyleLinks().find("styles/msie6.css"), std::string::npos);
  EXPECT_EQ(ie6.LineBreak(), "<br>");
}

TEST_F(WebWorkerTest, StaticFilesTemplatesExpandBinariesDoNot) {
  struct Case {
    std::string target;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"/page.htm", "HTTP/1.1 200 OK", "<p>[fixed]</p>\r\n"},
      {"/images/x.gif", "HTTP/1.1 200 OK", "GIF<!-- Net:Fixed -->"},
      {"/nothing.htm", "HTTP/1.1 404 Not Found", ""},
      {"/%2e%2e/etc/passwd", "HTTP/1.1 400 Bad Request", ""},
  };
  // Template pages have their tags expanded, while the gif is sent byte for byte; the encoded ".."
  // path gets a 400 without touching a file.
  for (const auto& c : cases) {
    TestWorker w(Data(Get(c.target)));
    w.Process();
    EXPECT_EQ(Head().substr(0, c.status_line.size()), c.status_line) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(Body(), c.body) << c.target;
    }
  }
  TestWorker gif(Data(Get("/images/x.gif")));
  gif.Process();
  // Head reads the gif's channel, since Data replaced channel_ when the gif worker was built.
  EXPECT_NE(Head().find("Content-Type: image/gif"), std::string::npos);
}

TEST_F(WebWorkerTest, WindowPagePutsTheSiteTagsAroundItsPart) {
  server_.site().page_header_tag = "<!-- Net:Fixed -->";
  server_.site().page_footer_tag = "<!-- Net:Fixed -->";
  TestWorker w(Data(Get("/window.htm?type=Echo&Text=T")));
  w.Process();
  // The header tag, the requested part and the footer tag run in that order, followed by
  // SelectField.
  EXPECT_EQ(w.parts_run, (std::vector<std::string>{"Fixed", "Echo", "Fixed", "SelectField"}));
  TestWorker bad(Data(Get("/window.htm?type=Echo%20--%3E%3Cscript%3E")));
  bad.Process();
  EXPECT_EQ(bad.parts_run, (std::vector<std::string>{"Fixed", "Fixed", "SelectField"}))
      << "a type that is no part name makes no tag";
  EXPECT_EQ(Body().find("<script>alert"), std::string::npos);
}

TEST_F(WebWorkerTest, ClientGoneStopsWriting) {
  TestWorker w(Data(Get("/p")));
  channel_->fail = true;
  w.page = [](TestWorker& t) {
    // Ten sends of 20000 bytes, yet the first failed write ends all writing, so the channel
    // records exactly one write and keep-alive is off.
    for (int i = 0; i < 10; ++i) t.Send(std::string(20000, 'z'));
  };
  w.Process();
  EXPECT_TRUE(w.client_gone());
  EXPECT_EQ(channel_->writes.size(), 1u);
  EXPECT_FALSE(channel_->keep_alive);
}

}  // namespace
}  // namespace quillmar::web
