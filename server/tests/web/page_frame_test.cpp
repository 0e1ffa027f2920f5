/*
 * Checks the frame shared by the kiosk pages. It tests OutputBuffer's fixed-width adding and
 * PlusDecode on fixed-size fields. Whole bodies are compared byte for byte against IntakePage,
 * which wraps a part in the same head, body div and closing script the server writes, with
 * kPhoneHeader inside the intake part. Further tests cover the refusal while RequestsDisabled is
 * set, the frame-only reply to asynchronous requests, and the page header and window pages.
 */
#include "server/pages/page_frame.h"

#include "server/tests/web/web_fixture.h"

namespace quillmar::server {
namespace {

using PageFrameTest = testing::WebFixture;

// This is the phone header table exactly as the intake page must contain it, CRLF line ends
// included.
const std::string kPhoneHeader =
    "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" style=\"border-collapse: collapse\" "
    "bordercolor=\"#111111\" width=\"100%\" id=\"AutoNumber1\">\r\n"
    "  <tr>\r\n"
    "    <td align=\"left\" width=42>\r\n"
    "    <img border=\"0\" src=\"/images/VelmoraLogo1.png\" width=\"42\" height=\"36\"></td>\r\n"
    "    <td align=\"center\" width=100%>\r\n"
    "    <b><font size=\"1\" face=\"Arial\">Velmora Brevatine System</font></b></td>\r\n"
    "    <td align=\"right\" width=42 >\r\n"
    "    <a href=\"index.htm?mode=logout\"><img border=\"0\" src=\"/images/close.png\" width=\"32\" "
    "height=\"32\"></a></td>\r\n"
    "  </tr>\r\n"
    "  <tr>\r\n"
    "    <td bgcolor=\"#FFFF00\" height=\"10\" width=42></td>\r\n"
    "    <td bgcolor=\"#FFFF00\" height=\"10\" width=\"100%\"></td>\r\n"
    "    <td bgcolor=\"#FFFF00\" height=\"10\" width=42></td>\r\n"
    "  </tr>\r\n"
    "</table>\r\n";

// The intake page around a part output, as a browser without a known
// family receives it.
std::string IntakePage(const std::string& part) {
  // The part goes straight after the body div and is followed by two CRLFs and the bodyOnLoad
  // script. The refresh meta sends the browser back to index.htm after three seconds.
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\"><html>\r\n"
         "<head><title></title><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=ISO-8859-1\" />\r\n"
         "<meta http-equiv=\"refresh\" content=\"3;URL=index.htm\">\r\n"
         "<meta http-equiv=\"Expires\" CONTENT=\"-1\">\r\n"
         "<meta http-equiv=\"Cache-Control\" CONTENT=\"no-cache\">\r\n"
         "<meta http-equiv=\"Pragma\" CONTENT=\"no-cache\">\r\n"
         "<link rel=\"stylesheet\" type=\"text/css\" href=\"styles/all.css\" />\r\n"
         "<script type=\"text/javascript\" src=\"scripts/all.js\"></script>\r\n"
         "</head>\r\n"
         "<body class=\"PageBody\" onload=\"javascript:bodyOnLoad();\">\r\n"
         "<div class=\"PageBodyDiv\">\r\n" +
         part +
         "\r\n"
         "\r\n"
         "<script>bodyOnLoad();</script>\r\n"
         "</div></body>\r\n"
         "</html>\r\n";
}

TEST(OutputBuffer, FixedWidthRules) {
  OutputBuffer out;
  // Trailing blanks of "abc   " are dropped when "def" is added behind it.
  out.Add("abc   ");
  out.Add("def");
  EXPECT_EQ(out.Clipped(), "abcdef") << "text goes behind the content without its trailing blanks";
  out.Clear();
  // 16380 characters plus nine digits is 16389, but only 16384 are kept. So "1234" fills the last
  // four places and "56789" is dropped without any error.
  out.Add(std::string(16380, 'x'));
  out.Add("123456789");
  EXPECT_EQ(out.Clipped().size(), 16384u);
  EXPECT_EQ(out.Clipped().substr(16380), "1234") << "what lies beyond the buffer is lost";
}

// PutField fills a 16-character field, and after PlusDecode FieldText gives the expected text.
// Leading '+' signs vanish, inner ones become single blanks, and a trailing one leaves no visible
// text: "++Mary+Jo" gives "Mary Jo".
TEST(PlusDecode, WithinTheFieldsWidth) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"++Mary+Jo", "Mary Jo"},
      {"+++", ""},
      {"Rock+n+Roll", "Rock n Roll"},
      {"+x+", "x"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    char field[16];
    PutField(field, c.in);
    PlusDecode(field);
    EXPECT_EQ(FieldText(field), c.out) << c.in;
  }
  // A field filled to all four characters shows that PlusDecode stays within the field's size.
  char full[4] = {'+', 'a', 'b', 'c'};
  PlusDecode(full);
  EXPECT_EQ(std::string(full, 4), "abc ") << "the rest moves left and a blank fills in";
}

TEST_F(PageFrameTest, IntakePageByteForByte) {
  // The whole body must equal the intake page holding the viewport meta, the phone header and the
  // thank-you table. The headers must forbid caching and open a session.
  std::string reply = Run(Get("/postrequest.htm?Name=A&SongNumber=1&Title=T&Artist=R&Key=0"));
  EXPECT_EQ(Body(reply),
            IntakePage("<meta name=\"viewport\" content=\"width=device-width,user-scalable=no\" />\r\n" +
                       kPhoneHeader +
                       "<table width=100%><tr><td><strong><center>Thank You!<br>Your Request Has "
                       "Been Sent!</strong></table>\r\n"));
  EXPECT_NE(reply.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_NE(reply.find("Set-Cookie: SessionID="), std::string::npos) << "every page opens a session";
}

TEST_F(PageFrameTest, RefusalWhileRequestsAreStopped) {
  // With RequestsDisabled at 1, only the thank-you line changes to the refusal; the rest of the
  // page is identical byte for byte.
  RequestsDisabled = 1;
  std::string reply = Run(Get("/postrequest.htm?Name=A&SongNumber=1&Title=T&Artist=R&Key=0"));
  EXPECT_EQ(Body(reply),
            IntakePage("<meta name=\"viewport\" content=\"width=device-width,user-scalable=no\" />\r\n" +
                       kPhoneHeader +
                       "<table width=100%><tr><td><strong><center>We're sorry, No further requests "
                       "are being accepted at this time!</strong></table>\r\n"));
}

TEST_F(PageFrameTest, AsynchronousRequestGetsTheFrameOnly) {
  // The header name is sent in lower case and still counts. The reply is the frame around an empty
  // part, and no request record or signal results.
  std::string reply = Run(Get("/postrequest.htm?Name=A&SongNumber=1", "x-requested-with: XMLHttpRequest\r\n"));
  EXPECT_EQ(Body(reply), IntakePage(""));
  EXPECT_EQ(RemoteRecords().size(), 0u);
  EXPECT_EQ(Signals(), 0);
}

TEST_F(PageFrameTest, PageHeaderFrame) {
  // The header part must sit right after the body div and right before the two CRLFs and the
  // closing script.
  std::string body = Body(Run(Get("/pageheader")));
  std::string part =
      "  <div id=\"oPageHeaderTag2\" class=\"headingouter\">\r\n"
      "    <div id=\"iPageHeaderTag2\" class=\"headinginner\">\r\n"
      "      <table class=\"headingtable\">\r\n"
      "        <tr>\r\n"
      "        <td width=\"10%\"><img border=\"0\" HEIGHT=\"50\" WIDTH=\"50\" "
      "src=\"images/VelmoraIco5.bmp\" /></td>\r\n"
      "         <td width=\"80%\">Velmora Brevatine System</td>\r\n"
      "         <td width=\"10%\"><a href=\"javascript:top.close()\"><img border=\"0\" "
      "src=\"images/close.png\" /></a></td>\r\n"
      "         </tr>\r\n"
      "        </table>\r\n"
      "    </div>\r\n"
      "  </div>\r\n"
      "  <script type=\"text/javascript\">\r\n"
      "    var roundCorners = Rico.Corner.round.bind(Rico.Corner);\r\n"
      "    roundCorners('oPageHeaderTag2');\r\n"
      "    roundCorners('iPageHeaderTag2');\r\n"
      "  </script>\r\n"
      "<br />";
  EXPECT_NE(body.find("<div class=\"PageBodyDiv\">\r\n" + part + "\r\n\r\n<script>bodyOnLoad();"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<head><title></title><meta"), std::string::npos) << "the site's title is empty";
}

TEST_F(PageFrameTest, WindowPageFramesItsPartWithTheSiteTags) {
  // window.htm with type=PageHeaderTag must place the header part before the footer part, and the
  // footer table must be present too.
  std::string body = Body(Run(Get("/window.htm?type=PageHeaderTag")));
  std::size_t header = body.find("oPageHeaderTag2");
  std::size_t footer = body.find("oPageFooterTag2");
  EXPECT_NE(header, std::string::npos);
  EXPECT_NE(footer, std::string::npos);
  EXPECT_LT(header, footer);
  EXPECT_NE(body.find("<table class=\"footertable\">"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::server
