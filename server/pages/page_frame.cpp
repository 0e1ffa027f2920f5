/*
 * Runs the page frame. OutputBuffer collects text up to kSize bytes, and Flush sends that text
 * through the worker and empties the buffer. RunPage writes a page in a fixed order: head
 * (beginning the reply), body tag, the part tag the worker runs the part at, then closing and
 * alert script. The other helpers turn request values into fixed-width, blank-padded fields and
 * return the shared header blocks.
 */
#include "server/pages/page_frame.h"

#include "platform/text.h"

namespace quillmar::server {

// Trailing blanks of the content so far are removed before appending, so a blank that ends one
// addition is lost at the next. Text beyond the free room is cut: with 16380 bytes held, an 8-byte
// addition keeps 4.
void OutputBuffer::Add(std::string_view text) {
  text_.resize(Clip(text_).size());
  // Cannot underflow, because Add never lets text_ grow past kSize.
  std::size_t room = kSize - text_.size();
  text_.append(text.substr(0, room));
}

std::string_view OutputBuffer::Clipped() const { return Clip(text_); }

void Flush(Worker& w, OutputBuffer& out) {
  std::string_view content = out.Clipped();
  // The buffer is emptied even when nothing was sent.
  if (!content.empty()) w.Send(content, 1, content.size());
  out.Clear();
}

// spec.title replaces the site's page title. The head lines come before the style and script
// links, and the late head lines come after them.
std::string PageHead(Worker& w, const PageSpec& spec) {
  std::string head = w.DocType();
  head += "<head><title>";
  head += Clip(spec.title ? *spec.title : std::string_view(w.site().page_title));
  head += "</title><meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
  head += Clip(w.site().html_charset);
  head += "\" />\r\n";
  head += spec.head_lines;
  head += w.StyleLinks();
  head += w.ScriptLinks();
  head += spec.late_head_lines;
  head += "</head>\r\n";
  return head;
}

// The head must be the first send, since it carries the begin-reply and no-cache flags. Each later
// block is flushed separately.
void RunPage(Worker& w, const PageSpec& spec) {
  OutputBuffer out;
  w.SetValue("_parentPage", spec.procedure_name);
  if (w.SessionId().empty()) w.StartSession();

  out.Add(PageHead(w, spec));
  std::string_view head = out.Clipped();
  w.Send(head, 1, head.size(), web::kSendBeginReply | web::kSendNoCache);
  out.Clear();

  out.Add(spec.body_tag ? std::string_view(*spec.body_tag)
                        : std::string_view(w.BodyTag("PageBody", "", "PageBodyDiv", true)));
  Flush(w, out);

  // Gives "<!-- Net:" + part name + " -->", the tag where the worker runs the part.
  out.Add("<!-- Net:");
  out.Add(spec.part_name);
  out.Add(" -->\r\n");
  Flush(w, out);

  if (spec.closing) {
    out.Add(*spec.closing);
  } else {
    out.Add(
        "<!-- Net:SelectField -->\r\n"
        "<script>bodyOnLoad();</script>\r\n"
        "</div></body>\r\n"
        "</html>\r\n");
  }
  out.Add(w.AlertScript());
  Flush(w, out);
}

// Each pass of the first loop shifts the field left by one and blanks the last byte. Width 6 "++ab
// " becomes "ab    ". A field of only "+" ends up all blanks, which stops the loop.
void PlusDecode(char* field, std::size_t width) {
  if (width == 0) return;
  while (field[0] == '+') {
    for (std::size_t i = 0; i + 1 < width; ++i) field[i] = field[i + 1];
    field[width - 1] = ' ';
  }
  for (std::size_t i = 0; i < width; ++i) {
    if (field[i] == '+') field[i] = ' ';
  }
}

bool IsControlCharacter(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D;
}

// A stable compaction: the kept bytes stay in order. Width 6 "a\r\nb  " becomes "ab    ".
void DropControlCharacters(char* field, std::size_t width) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (!IsControlCharacter(field[i])) field[kept++] = field[i];
  }
  for (; kept < width; ++kept) field[kept] = ' ';
}

void ReadField(const Worker& w, std::string_view name, char* field, std::size_t width) {
  PutField(field, width, w.GetValue(name));
}

long long ReadNumber(const Worker& w, std::string_view name) { return ToNumber(w.GetValue(name)); }

// Returns a view of a static constant, so the text lives for the whole program.
std::string_view PhoneHeaderBlock() {
  static constexpr std::string_view kBlock =
      "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" style=\"border-collapse: collapse\" "
      "bordercolor=\"#111111\" width=\"100%\" id=\"AutoNumber1\">\r\n"
      "  <tr>\r\n"
      "    <td align=\"left\" width=42>\r\n"
      "    <img border=\"0\" src=\"/images/VelmoraLogo1.png\" width=\"42\" height=\"36\"></td>\r\n"
      "    <td align=\"center\" width=100%>\r\n"
      "    <b><font size=\"1\" face=\"Arial\">Velmora Brevatine System</font></b></td>\r\n"
      "    <td align=\"right\" width=42 >\r\n"
      "    <a href=\"index.htm?mode=logout\"><img border=\"0\" src=\"/images/close.png\" "
      "width=\"32\" height=\"32\"></a></td>\r\n"
      "  </tr>\r\n"
      "  <tr>\r\n"
      "    <td bgcolor=\"#FFFF00\" height=\"10\" width=42></td>\r\n"
      "    <td bgcolor=\"#FFFF00\" height=\"10\" width=\"100%\"></td>\r\n"
      "    <td bgcolor=\"#FFFF00\" height=\"10\" width=42></td>\r\n"
      "  </tr>\r\n"
      "</table>\r\n";
  return kBlock;
}

// NameCheckHeader uses this block with its first line dropped, so that first line must stay a
// single line ending in CRLF.
std::string_view HeadingBlock() {
  static constexpr std::string_view kBlock =
      "      <table class=\"headingtable\">\r\n"
      "        <tr>\r\n"
      "        <td width=\"10%\"><img border=\"0\" HEIGHT=\"50\" WIDTH=\"50\" "
      "src=\"images/VelmoraIco5.bmp\" /></td>\r\n"
      "         <td width=\"80%\">Velmora Brevatine System</td>\r\n"
      "         <td width=\"10%\"><a href=\"javascript:top.close()\"><img border=\"0\" "
      "src=\"images/close.png\" /></a></td>\r\n"
      "         </tr>\r\n"
      "        </table>\r\n";
  return kBlock;
}

}  // namespace quillmar::server
