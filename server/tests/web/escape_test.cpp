/*
 * Tests the escapers by input and output pairs: HtmlEscape turns markup characters into
 * references, JsEscape keeps text inside a quoted script string and script element, and
 * EscapeScriptText drops trailing blanks.
 */
#include "server/pages/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::server {
namespace {

TEST(HtmlEscape, MarkupCharactersBecomeReferences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Rock & Roll", "Rock &amp; Roll"},
      {"\"><script>alert(1)</script>", "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"Don't Stop", "Don&#39;t Stop"},
      {"&amp;", "&amp;amp;"},
      {"Caf\xE9 \x80 plain", "Caf\xE9 \x80 plain"},  // Windows-1252 bytes pass
      {"", ""},
  };
  // "&amp;" is escaped again, so a reference already in the text is not recognised.
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

// CRLF, a lone LF and a lone CR each become one \n, while <, >, & and tab become \x escapes, so
// "</script>" cannot end the element.
TEST(JsEscape, TextCannotLeaveTheStringOrTheScript) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Line one\r\nLine two", "Line one\\nLine two"},
      {"a\nb\rc", "a\\nb\\nc"},
      {"say \"hi\" it's", "say \\\"hi\\\" it\\'s"},
      {"back\\slash", "back\\\\slash"},
      {"</script><script>x()", "\\x3C/script\\x3E\\x3Cscript\\x3Ex()"},
      {"a&b\tc", "a\\x26b\\x09c"},
      {"Caf\xE9", "Caf\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsEscape(c.in), c.out) << c.in;
}

// Leading spaces stay; text made only of blanks becomes empty.
TEST(EscapeScriptText, DropsTrailingBlanksOnly) {
  EXPECT_EQ(EscapeScriptText("  Are you sure?\r\nReally?    "), "  Are you sure?\\nReally?");
  EXPECT_EQ(EscapeScriptText("     "), "");
}

}  // namespace
}  // namespace quillmar::server
