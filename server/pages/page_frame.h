// The pattern every page and part follows, and the blocks they share.
//
// A page writes the document frame and one part tag; the worker runs the
// part where the tag stands. A part writes its blocks into its own output
// buffer of 16384 bytes and flushes it: text beyond the buffer's end is
// lost, so a part that writes much flushes as it goes.
//
// A page:
//   void ProcessRequest(Worker& w) {
//     RunPage(w, {.procedure_name = "ProcessRequest", .part_name = "PostRequest",
//                 .head_lines = kMyHeadLines});
//   }
// A part:
//   void PostRequest(Worker& w) {
//     OutputBuffer out;
//     if (w.IsAsync()) return;
//     out.Add(...); Flush(w, out);
//     ...
//   }
// Everything here runs on the request's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/web/worker.h"

namespace quillmar::server {

inline constexpr std::string_view kCRLF = "\r\n";

// A fixed-width output buffer: text is added behind the content without
// its trailing blanks and cut at the end of the buffer.
class OutputBuffer {
 public:
  static constexpr std::size_t kSize = 16384;
  void Add(std::string_view text);
  // The content without trailing blanks.
  std::string_view Clipped() const;
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// The flush routine: sends the content without trailing blanks, when there
// is any, and empties the buffer.
void Flush(Worker& w, OutputBuffer& out);

struct PageSpec {
  std::string_view procedure_name;  // stored as "_parentPage"
  std::string_view part_name;       // the part tag of the body
  std::string_view head_lines;      // after the content-type line, each with CRLF
  std::string_view late_head_lines = {};  // after the style and script links
  std::optional<std::string_view> title = std::nullopt;  // in place of the site's title
  // In place of the framework's body tag and division.
  std::optional<std::string> body_tag = std::nullopt;
  // In place of the closing lines of the footer (the alert script follows
  // them either way).
  std::optional<std::string_view> closing = std::nullopt;
};

// The head of a page (document type to "</head>" with CRLF).
std::string PageHead(Worker& w, const PageSpec& spec);
// The page procedure pattern: value "_parentPage", web session, head (sent
// beginning the reply, not to be cached), body tag, part tag, footer.
void RunPage(Worker& w, const PageSpec& spec);

// Plus decoding of a fixed-width field: leading "+" signs are dropped (the
// rest moves left, a blank fills in), then every other "+" becomes a blank.
void PlusDecode(char* field, std::size_t width);
template <std::size_t N>
void PlusDecode(char (&field)[N]) {
  PlusDecode(field, N);
}

// Whether `c` is a control character: the C0 controls, DEL, and the five
// bytes that Windows-1252 leaves undefined (they become C1 controls when
// the text is shown as Unicode).
bool IsControlCharacter(char c);
// Drops every control character from a fixed-width field (the rest moves
// left, blanks fill in). Stored names and titles are printed one per line
// by the host program: a CR LF inside one would start a line of its own.
void DropControlCharacters(char* field, std::size_t width);
template <std::size_t N>
void DropControlCharacters(char (&field)[N]) {
  DropControlCharacters(field, N);
}

// A request value into a fixed-width field (cut, blank padded).
void ReadField(const Worker& w, std::string_view name, char* field, std::size_t width);
template <std::size_t N>
void ReadField(const Worker& w, std::string_view name, char (&field)[N]) {
  ReadField(w, name, field, N);
}
// A request value as a number (empty or not a number: 0).
long long ReadNumber(const Worker& w, std::string_view name);

// Shared blocks, each line ending in CRLF.
std::string_view PhoneHeaderBlock();
std::string_view HeadingBlock();
inline constexpr std::string_view kViewportLine =
    "<meta name=\"viewport\" content=\"width=device-width,user-scalable=no\" />\r\n";

}  // namespace quillmar::server
