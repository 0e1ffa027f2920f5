// The desktop frameset "index2.htm": the heading across the top, the song
// list on the left and the request form on the right.
// Runs on the request's thread.
#include "platform/text.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

constexpr std::string_view kFramesetDocType =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
    "\"http://www.w3.org/TR/html4/frameset.dtd\"><html>\r\n";

constexpr std::string_view kTitle = "Velmora Brevatine System";
constexpr std::string_view kNoFrames = "<noframes><body>Bummer!</body></noframes>\r\n";
constexpr std::string_view kBorders = " border=\"2\" frameborder=\"2\" framespacing=\"2\"";

std::string Frame(Worker& w, std::string_view name, std::string_view page,
                  std::string_view scrolling) {
  std::string s = "<frame name=\"";
  s += name;
  s += "\" src=\"";
  s += w.LinkText(page);
  s += "\" scrolling=\"";
  s += scrolling;
  s += "\">\r\n";
  return s;
}

}  // namespace

void FramePage(Worker& w) {
  OutputBuffer out;
  w.SetValue("_parentPage", "FramePage");
  if (w.SessionId().empty()) w.StartSession();

  // The framework's head, with the frameset document type in place of its own.
  std::string head = PageHead(w, {.procedure_name = "FramePage", .part_name = {}, .head_lines = {},
                                  .title = kTitle});
  head.replace(0, w.DocType().size(), kFramesetDocType);
  out.Add(head);
  std::string_view text = out.Clipped();
  w.Send(text, 1, text.size(), web::kSendBeginReply | web::kSendNoCache);
  out.Clear();

  std::string body = "<frameset rows=\"90,*\"";
  body += kBorders;
  body += ">\r\n";
  body += Frame(w, "top_frame", "PageHeader", "no");
  body += "<frameset rows=\"*\" cols=\"50%,**\"";
  body += kBorders;
  body += ">\r\n";
  body += Frame(w, "left_frame", "LeftPane", "auto");
  body += Frame(w, "right_frame", "RightPane", "no");
  body += kNoFrames;
  body += "</frameset>\r\n";
  body += kNoFrames;
  body += "</frameset>\r\n";
  body += "</html>\r\n";
  body += w.AlertScript();
  out.Add(body);
  Flush(w, out);
}

}  // namespace quillmar::server
