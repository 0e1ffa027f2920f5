// The desktop frameset: the frame document, the request pane, the list
// pane's own frame, and the scripts they call.
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/web/testing/http_client.h"
#include "server/songlist/tests/test_songs.h"
#include "server/tests/web/web_fixture.h"

namespace quillmar::server {
namespace {

class DesktopFramesetTest : public testing::WebFixture {
 protected:
  // Publishing the empty list undoes the song list that ListPaneHasItsOwnBodyAndEnd publishes, so
  // no later test finds its songs; this happens before WebFixture::TearDown.
  void TearDown() override {
    songlist::PublishSongList(songlist::SongList::Empty());
    WebFixture::TearDown();
  }
  // Only the body comes back, with its chunks undone; status and headers are dropped, so tests
  // that check those call Run directly.
  std::string Page(const std::string& target) { return web::testing::ReplyBody(Run(Get(target))); }
};

// The stylesheet and common script lines that both the frame document and the panes put in their
// heads, spliced into each expectation below.
const std::string kHeadLinks =
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"styles/all.css\" />\r\n"
    "<script type=\"text/javascript\" src=\"scripts/all.js\"></script>\r\n";

// Beyond the exact body, this checks which page procedure answered, that a first visit gets a
// session cookie, and that the reply forbids caching.
TEST_F(DesktopFramesetTest, FrameDocumentByteForByte) {
  std::string reply = Run(Get("/index2.htm"));
  EXPECT_EQ(web::testing::ReplyBody(reply),
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
            "\"http://www.w3.org/TR/html4/frameset.dtd\"><html>\r\n"
            "<head><title>Velmora Brevatine System</title><meta http-equiv=\"Content-Type\" "
            "content=\"text/html; charset=ISO-8859-1\" />\r\n" +
                kHeadLinks +
                "</head>\r\n"
                "<frameset rows=\"90,*\" border=\"2\" frameborder=\"2\" framespacing=\"2\">\r\n"
                "<frame name=\"top_frame\" src=\"PageHeader\" scrolling=\"no\">\r\n"
                "<frameset rows=\"*\" cols=\"50%,**\" border=\"2\" frameborder=\"2\" framespacing=\"2\">\r\n"
                "<frame name=\"left_frame\" src=\"LeftPane\" scrolling=\"auto\">\r\n"
                "<frame name=\"right_frame\" src=\"RightPane\" scrolling=\"no\">\r\n"
                "<noframes><body>Bummer!</body></noframes>\r\n"
                "</frameset>\r\n"
                "<noframes><body>Bummer!</body></noframes>\r\n"
                "</frameset>\r\n"
                "</html>\r\n");
  // last_parent_page_ names the page that answered the last Run; /index2.htm must reach FramePage,
  // not only produce its text.
  EXPECT_EQ(last_parent_page_, "FramePage");
  EXPECT_NE(reply.find("Set-Cookie: SessionID="), std::string::npos);
  EXPECT_NE(reply.find("Cache-Control: no-cache"), std::string::npos);
}

// Several targets share a page: the file name and the procedure name both work, and "/SEARCH2.HTM"
// in capitals still reaches LeftPane.
TEST_F(DesktopFramesetTest, FrameNamesReachTheirPages) {
  struct Case {
    std::string target, page;
  } cases[] = {
      {"/index2.htm", "FramePage"},   {"/FramePage", "FramePage"}, {"/PageHeader", "PageHeader"},
      {"/LeftPane", "LeftPane"},      {"/SEARCH2.HTM", "LeftPane"}, {"/RightPane", "RightPane"},
      {"/request2.htm", "RightPane"},
  };
  for (const auto& c : cases) {
    std::string reply = Run(Get(c.target));
    // In "HTTP/1.1 200 OK" the first nine characters are "HTTP/1.1 ", so substr(9, 3) is the
    // three-digit status.
    EXPECT_EQ(reply.substr(9, 3), "200") << c.target;
    EXPECT_EQ(last_parent_page_, c.page) << c.target;
  }
}

// The attributes of each tag named `tag` in `html`, in order: name="value"
// pairs, and a bare attribute (readonly) with an empty value.
std::vector<std::map<std::string, std::string>> Tags(std::string_view html, std::string_view tag) {
  std::vector<std::map<std::string, std::string>> tags;
  const std::string open = "<" + std::string(tag) + " ";
  // The search text includes the trailing space, so "<input " never matches a longer tag name;
  // each later search starts one past the last match.
  for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
    const std::size_t end = html.find('>', at);
    // rest is the text between the tag name and '>', e.g. `type="text" name="Key" readonly` for an
    // input with a bare readonly.
    std::string_view rest = html.substr(at + open.size(), end - at - open.size());
    std::map<std::string, std::string> attributes;
    while (!rest.empty()) {
      // A name ends at '=' or a space; ending at a space or at the end of rest makes it a bare
      // attribute with an empty value, and empty names from doubled spaces are skipped.
      const std::size_t name_end = rest.find_first_of("= ");
      std::string name(rest.substr(0, name_end));
      if (name_end == std::string_view::npos || rest[name_end] == ' ') {
        if (!name.empty()) attributes[name] = "";
        rest = name_end == std::string_view::npos ? std::string_view() : rest.substr(name_end + 1);
        continue;
      }
      // The value is taken as double-quoted right after '=': for `type="text"` name_end is 4, the
      // value starts at 6 and close is 10, giving "text".
      const std::size_t close = rest.find('"', name_end + 2);
      attributes[name] = std::string(rest.substr(name_end + 2, close - name_end - 2));
      rest = rest.substr(std::min(close + 1, rest.size()));
      // One space between attributes is dropped so the next name starts at rest's front.
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    tags.push_back(std::move(attributes));
  }
  return tags;
}

// Checks the head and the opening of the body as one contiguous run, then the single form's
// attributes, then every input in page order.
TEST_F(DesktopFramesetTest, RequestPane) {
  std::string page = Page("/request2.htm");
  // The scripts the pane calls, the frameset's own head lines, the body
  // that clears the form on loading.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\" />\r\n"
                      "<script type=\"text/javascript\" src=\"scripts/request.js\"></script>\r\n"
                      "<script type=\"text/javascript\" src=\"scripts/rightpane.js\"></script>\r\n" +
                      kHeadLinks + "</head>\r\n"
                      "<body class=\"PageBody\" onload=\"ClearPage();\">\r\n"
                      "<div class=\"PageBodyDiv\">\r\n<form "),
            std::string::npos)
      << page;
  // After the form, the pane calls bodyOnLoad from the common script.
  EXPECT_NE(page.find("</form>\r\n\r\n\r\n<script>bodyOnLoad();</script>\r\n"), std::string::npos) << page;

  // The form that the list pane's "Select" fills and postrequest.htm takes.
  const auto forms = Tags(page, "form");
  ASSERT_EQ(forms.size(), 1u) << page;
  // Comparing whole maps means the order of attributes on the tag does not matter, but an extra or
  // missing attribute fails.
  EXPECT_EQ(forms[0], (std::map<std::string, std::string>{{"name", "requestform"},
                                                          {"method", "get"},
                                                          {"action", "postrequest.htm"},
                                                          {"onsubmit", "return checkrequest(this)"}}));
  // The expected attributes of one input; a nullptr means the attribute must be absent, not merely
  // empty.
  struct Field {
    const char* name;
    const char* type;
    bool readonly;
    const char* value;    // nullptr: none
    const char* onclick;  // nullptr: none
  };
  // Listed in page order, because inputs are matched to these rows by position.
  const Field fields[] = {
      {"Name", "text", false, nullptr, nullptr},
      {"SongNumber", "text", true, nullptr, nullptr},
      {"Title", "text", true, nullptr, nullptr},
      {"Artist", "text", true, nullptr, nullptr},
      {"B9", "button", false, "-", "KeyDown(this.form)"},
      {"B10", "button", false, "+", "KeyUp(this.form)"},
      {"Key", "text", true, "0", nullptr},
      {"B7", "submit", false, "Send Request", nullptr},
  };
  const auto inputs = Tags(page, "input");
  // Equal counts keep the pairing by index in the loop below within range.
  ASSERT_EQ(inputs.size(), std::size(fields)) << page;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    const Field& f = fields[i];
    const auto& in = inputs[i];
    // Absence maps to nullopt so that an attribute present where the row expects none still fails;
    // readonly is judged by presence because Tags stores bare attributes as "".
    auto attribute = [&in](const char* name) -> std::optional<std::string> {
      auto it = in.find(name);
      return it == in.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(attribute("name"), f.name) << i;
    EXPECT_EQ(attribute("type"), f.type) << f.name;
    EXPECT_EQ(in.count("readonly") == 1, f.readonly) << f.name;
    EXPECT_EQ(attribute("value"), f.value ? std::optional<std::string>(f.value) : std::nullopt) << f.name;
    EXPECT_EQ(attribute("onclick"), f.onclick ? std::optional<std::string>(f.onclick) : std::nullopt) << f.name;
  }
  // inputs[6] is the Key field; its text is at most three characters.
  EXPECT_EQ(inputs[6].at("maxlength"), "3");
  for (const char* label : {"Enter Your Name:", "SongNumber:", "Song Title:", "Artist:", "Key Change (Optional):"}) {
    EXPECT_NE(page.find(std::string("<td>") + label + "</td>"), std::string::npos) << label;
  }
  // No disk-ID or ORV fields appear on the desktop request pane.
  EXPECT_EQ(page.find("UnqDiskID"), std::string::npos) << "a desktop request is never a locked selection";
  EXPECT_EQ(page.find("ORV"), std::string::npos);
}

// One song, number 42 "Angel", is published; the lower-case search "angel" finds it, and the
// search box echoes the text in single quotes.
TEST_F(DesktopFramesetTest, ListPaneHasItsOwnBodyAndEnd) {
  songlist::PublishSongList(songlist::CreateSongList(
      {songlist::testing::Song({.title = "Angel", .artist = "Band", .brand = "SC", .number = 42})}, {}));
  std::string page = Page("/search2.htm?SearchText=angel");
  EXPECT_NE(page.find("<script type=\"text/javascript\" src=\"scripts/leftpane.js\"></script>\r\n" +
                      kHeadLinks + "</head>\r\n"
                      "<body onkeydown=\"resetTimeout();\" onmousedown='resetTimeout();' "
                      "onload=\"timeoutObject=setTimeout('promptForClose()',timePeriod);\">\r\n"
                      "<form method=\"get\" action=\"search.htm\">\r\n"
                      "<input type=\"text\" name=\"SearchText\" size=\"40\" value='angel'>\r\n"
                      "<input type=\"hidden\" name=\"Page\" value=\"1\">\r\n"
                      "<input type=\"submit\" value=\"Search\">\r\n"
                      "<input type=\"reset\" value=\"Clear\">\r\n"
                      "</form>\r\n"
                      "<table class=\"sortable\" width=\"320\">\r\n"),
            std::string::npos)
      << page;
  // Each result row carries hidden copies of number, title and artist that the Select button's
  // transferText reads from its own form.
  EXPECT_NE(page.find("<table class=\"sortable\" id=\"SongListBrowseControl_tbl\" width=\"90%\">\r\n"
                      "<tr><th>Song#</th><th>Title</th><th>Artist</th><th>Brand</th><th></th></tr>\r\n"
                      "<tr><td>42</td><td>Angel</td><td>Band</td><td>SC</td>\r\n"
                      "<td><form name=\"form1\">\r\n"
                      "<input type=\"hidden\" name=\"SongNumber\" id=\"S1\" value=\"42\">\r\n"
                      "<input type=\"hidden\" name=\"Title\" value=\"Angel\">\r\n"
                      "<input type=\"hidden\" name=\"Artist\" value=\"Band\">\r\n"
                      "<input type=\"button\" value=\"Select\" name=\"B1\" "
                      "onclick=\"transferText(this.form)\"></form></td></tr>\r\n"
                      "</table>\r\n"
                      "<table class=\"sortable\">\r\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<div id=\"autoCloseDiv\" style=\"display:none\">"), std::string::npos);
  // The list pane has no footer after its results: only closing tags follow the last cell.
  EXPECT_TRUE(page.ends_with("</form></td>\r\n</tr>\r\n</table>\r\n\r\n</html>\r\n"))
      << "after the part only the end of the document";
  // Unlike the request pane, the list pane starts its timer in the body's onload and never calls
  // bodyOnLoad.
  EXPECT_EQ(page.find("bodyOnLoad"), std::string::npos);
}

// Every function a desktop or results page calls is defined by a script
// that page links, and the web folder serves it.
TEST_F(DesktopFramesetTest, ScriptsThePagesCall) {
  struct Case {
    std::string script;
    std::vector<std::string> functions;
  } cases[] = {
      {"scripts/leftpane.js",
       {"transferText", "resetTimeout", "promptForClose", "cancelClose", "definitelyClose"}},
      {"scripts/rightpane.js", {"ClearPage"}},
      {"scripts/request.js", {"checkrequest", "KeyUp", "KeyDown", "ConvertToProperCase"}},
  };
  // Each script must be served with 200, and each named function is checked by its text "function
  // NAME(", not by parsing the script.
  for (const auto& c : cases) {
    std::string reply = Run(Get("/" + c.script));
    ASSERT_EQ(reply.substr(9, 3), "200") << c.script;
    std::string body = web::testing::ReplyBody(reply);
    for (const auto& f : c.functions) {
      EXPECT_NE(body.find("function " + f + "("), std::string::npos) << c.script << " " << f;
    }
  }
  // timePeriod is the delay the list pane's onload hands to setTimeout before promptForClose:
  // 120000 ms, two minutes.
  for (std::string var : {"var timePeriod = 120000;", "var warnPeriod = 15000;"}) {
    EXPECT_NE(web::testing::ReplyBody(Run(Get("/scripts/leftpane.js"))).find(var), std::string::npos) << var;
  }
  std::string padlock = Run(Get("/images/padlock.gif"));
  EXPECT_EQ(padlock.substr(9, 3), "200");
  // "GIF89a" is the signature a GIF file begins with, so the reply carries the image itself.
  EXPECT_NE(padlock.find("GIF89a"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::server
