// The site's header and footer parts: the heading of the desktop frameset's
// top frame and the frame the framework's window page puts around its part.
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

std::string CornerScript(std::string_view outer_id, std::string_view inner_id) {
  std::string s = "  <script type=\"text/javascript\">\r\n";
  s += "    var roundCorners = Rico.Corner.round.bind(Rico.Corner);\r\n";
  s += "    roundCorners('" + std::string(outer_id) + "');\r\n";
  s += "    roundCorners('" + std::string(inner_id) + "');\r\n";
  s += "  </script>\r\n";
  return s;
}

}  // namespace

void PageHeaderTag(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add("  <div id=\"oPageHeaderTag2\" class=\"headingouter\">\r\n");
  out.Add("    <div id=\"iPageHeaderTag2\" class=\"headinginner\">\r\n");
  Flush(w, out);
  out.Add(HeadingBlock());
  out.Add("    </div>\r\n");
  out.Add("  </div>\r\n");
  out.Add(CornerScript("oPageHeaderTag2", "iPageHeaderTag2"));
  out.Add(w.LineBreak());
  Flush(w, out);
  Flush(w, out);
}

void PageFooterTag(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add(w.LineBreak());
  out.Add("  <div id=\"oPageFooterTag2\" class=\"headingouter\">\r\n");
  out.Add("    <div id=\"iPageFooterTag2\" class=\"headinginner\">\r\n");
  Flush(w, out);
  out.Add("<table class=\"footertable\">\r\n");
  out.Add("  <tr>\r\n");
  out.Add("    <td>Velmora Brevatine System</td>\r\n");
  out.Add("  </tr>\r\n");
  out.Add("</table>\r\n");
  out.Add("    </div>\r\n");
  out.Add("  </div>\r\n");
  out.Add(CornerScript("oPageFooterTag2", "iPageFooterTag2"));
  Flush(w, out);
  Flush(w, out);
}

}  // namespace quillmar::server

namespace quillmar::server {

// The desktop frameset's top frame: the plain page frame around the header part.
void PageHeader(Worker& w) {
  RunPage(w, {.procedure_name = "PageHeader", .part_name = "PageHeaderTag", .head_lines = {}});
}

}  // namespace quillmar::server
