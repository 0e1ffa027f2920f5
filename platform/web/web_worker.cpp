/*
 * Answers one HTTP request on the thread that built the worker. Process adopts a known session
 * cookie, turns "/" into the site's default page and passes the name to ServePageOrFile, which
 * serves either the generic window page or a file of the web folder. All output goes through Send,
 * which expands part tags into DispatchPart calls, and then Emit, which buffers bytes in pending_.
 * Once the buffer passes kStreamThreshold, StartStreaming writes the head and Emit flushes in
 * kChunkBytes pieces. FinishReply, reached from Process or the destructor, writes the remainder
 * exactly once, and FailReply handles a page that throws.
 */
#include "platform/web/web_worker.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/web/static_files.h"

namespace quillmar::web {
namespace {

constexpr std::string_view kCRLF = "\r\n";
// Once streaming, pending_ is flushed only when it holds at least this much, so every write but
// the last is at least 16 KiB.
constexpr std::size_t kChunkBytes = 16 * 1024;

// A POST with no Content-Type, or one that starts with the urlencoded form type in any case (a ";
// charset=" suffix still matches), counts as a form whose body parses like a query.
bool IsFormPost(const HttpRequest& r) {
  if (r.method != "POST") return false;
  std::string_view type = r.Header("Content-Type");
  return type.empty() || Lower(type).rfind("application/x-www-form-urlencoded", 0) == 0;
}

// Text placed inside a double-quoted script string: nothing in it can end
// the string or the script element.
std::string ScriptString(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      // The angle brackets become hex escapes so "</script>" can never appear in the output.
      case '<': out += "\\x3c"; break;
      case '>': out += "\\x3e"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits or '_'. ForEachPartTag and ServeWindowPage rely on it, so
// a request value can only ever name a tag of this shape.
bool IsPartName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

WebWorker::WebWorker(RequestData data) : data_(std::move(data)) {
  // Ties the worker to the constructing thread; each CheckThread later compares against it.
  owner_.Bind();
  family_ = BrowserFamilyOf(request().Header("User-Agent"));
  content_type_ = "text/html; charset=" + site().html_charset;
}

// FinishReply returns at once when already finished, so running it after Process sends nothing
// twice.
WebWorker::~WebWorker() { FinishReply(); }

const SiteSettings& WebWorker::site() const { return data_.web_server->site(); }

void WebWorker::Process() {
  CheckThread();
  std::string cookie_id = CookieValue(request().Header("Cookie"), "SessionID");
  // An unknown or expired id fails Touch and leaves the request without a session.
  if (!cookie_id.empty() && data_.web_server->sessions().Touch(cookie_id)) session_id_ = cookie_id;
  std::string name = request().target;
  std::string_view path = request().Path();
  if (path.empty() || path == "/") {
    name = "/" + site().default_page;
    // For example "/?a=1" with default_page "index.htm" becomes "/index.htm?a=1".
    if (!request().Query().empty()) name += "?" + std::string(request().Query());
  }
  try {
    ServePageOrFile(name);
  } catch (const std::exception& e) {
    FailReply(e.what());
    // FailReply ends the reply itself, so FinishReply must be skipped.
    return;
  } catch (...) {
    FailReply("unknown failure");
    return;
  }
  FinishReply();
}

void WebWorker::FailReply(std::string_view what) {
  Log("ERROR: The page for " + std::string(request().Path()) + " failed: " + std::string(what));
  // The failure is logged even when the reply already ended.
  if (finished_) return;
  if (streaming_) {
    // The head and part of the body are out: only a connection that closes
    // before the reply's end tells the client it is incomplete.
    pending_.clear();
    finished_ = true;
    if (data_.reply) data_.reply->Finish(false);
    return;
  }
  // Nothing is written yet, so the buffered page text is dropped and replaced by a 500 page,
  // whatever status and type the page set. close_after_ makes FinishReply give up keep-alive.
  pending_.clear();
  status_ = 500;
  content_type_ = "text/html; charset=ISO-8859-1";
  close_after_ = true;
  Emit(ErrorBody(500));
  FinishReply();
}

void WebWorker::ServePageOrFile(std::string_view name) {
  // The query is cut off and only the last segment is compared, ignoring case:
  // "/app/Window.htm?type=X" matches a generic_page of "window.htm".
  std::string_view path = name.substr(0, name.find('?'));
  std::size_t slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (EqualsNoCase(last, site().generic_page)) {
    ServeWindowPage();
    return;
  }
  ServeFile(name);
}

void WebWorker::DispatchPart(std::string_view /*name*/) {
  // The framework's own "SelectField" tag expands to nothing here.
}

std::string WebWorker::GetValue(std::string_view name) const {
  // Stored names are upper-cased on both sides, so the lookup ignores case. The query comes next,
  // and the body only when the query lacks the name. The result is "" when the name is found
  // nowhere.
  auto it = stored_.find(Upper(name));
  if (it != stored_.end()) return it->second;
  bool found = false;
  std::string value = QueryValue(request().Query(), name, &found);
  if (!found && IsFormPost(request())) value = QueryValue(request().body, name, &found);
  return value;
}

void WebWorker::SetValue(std::string_view name, std::string_view value) {
  stored_[Upper(name)] = std::string(value);
}

bool WebWorker::IsAsync() const { return request().HasHeader("x-requested-with"); }

void WebWorker::StartSession() {
  session_id_ = data_.web_server->sessions().Create();
  // The cookie reaches the client only if this runs before the head is formatted, because
  // StartStreaming and FinishReply copy set_cookie_ at that moment.
  set_cookie_ = "SessionID=" + session_id_ + "; Path=/; HttpOnly";
}

std::string WebWorker::GetSessionValue(std::string_view name) const {
  return data_.web_server->sessions().Get(session_id_, name);
}

void WebWorker::SetSessionValue(std::string_view name, std::string_view value) {
  data_.web_server->sessions().Set(session_id_, name, value);
}

std::string WebWorker::DocType() const {
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\"><html>\r\n";
}

std::string WebWorker::StyleLinks() const {
  std::string out;
  auto add = [&](const std::vector<std::string>& list) {
    for (const auto& s : list) {
      out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + site().styles_folder + "/" + s +
             "\" />\r\n";
    }
  };
  add(site().styles_all);
  // Other gets only the shared stylesheets.
  switch (family_) {
    case BrowserFamily::Msie6: add(site().styles_msie6); break;
    case BrowserFamily::Msie: add(site().styles_msie); break;
    case BrowserFamily::Firefox: add(site().styles_firefox); break;
    case BrowserFamily::Other: break;
  }
  return out;
}

std::string WebWorker::ScriptLinks() const {
  std::string out;
  auto add = [&](const std::vector<std::string>& list) {
    for (const auto& s : list) {
      out += "<script type=\"text/javascript\" src=\"" + site().scripts_folder + "/" + s +
             "\"></script>\r\n";
    }
  };
  add(site().scripts_all);
  if (family_ == BrowserFamily::Msie6) add(site().scripts_msie6);
  return out;
}

std::string WebWorker::BodyTag(std::string_view body_class, std::string_view onload,
                               std::string_view div_class, bool standard_onload) const {
  std::string out = "<body class=\"" + std::string(body_class) + "\"";
  // standard_onload wins over any onload text.
  if (standard_onload) {
    out += " onload=\"javascript:bodyOnLoad();\">";
  } else if (!onload.empty()) {
    out += " onload=\"" + std::string(onload) + "\">";
  } else {
    out += ">";
  }
  out += kCRLF;
  out += "<div class=\"" + std::string(div_class) + "\">";
  out += kCRLF;
  return out;
}

std::string WebWorker::LinkText(std::string_view page) const { return std::string(page); }

std::string WebWorker::AlertScript() const {
  if (alert_.empty()) return {};
  return "<script type=\"text/javascript\">alert(\"" + ScriptString(alert_) + "\");</script>\r\n";
}

void WebWorker::SetAlert(std::string_view text) { alert_ = std::string(text); }

std::string WebWorker::LineBreak() const {
  return family_ == BrowserFamily::Msie || family_ == BrowserFamily::Msie6 ? "<br>" : "<br />";
}

void WebWorker::Send(std::string_view text, std::size_t first, std::size_t last, int options) {
  CheckThread();
  BeginReply(options);
  // Example: Send("abcdef", 2, 4) gives begin 1 and end 4, so "bcd" goes out. A first of 0 acts
  // like 1, and a last past the end is cut to the text's size.
  std::size_t end = last == 0 ? Clip(text).size() : std::min(last, text.size());
  std::size_t begin = first == 0 ? 0 : first - 1;
  if (begin >= end) return;
  text = text.substr(begin, end - begin);
  // Text sent from inside a part goes out unexpanded, so a tag echoed from request data stays
  // literal text.
  if (part_depth_ > 0) {
    Emit(text);
    return;
  }
  ForEachPartTag(
      text, [&](std::string_view literal) { Emit(literal); },
      [&](std::string_view name) {
        // The depth rises around DispatchPart so that Send calls made by the part take the
        // unexpanded path above.
        ++part_depth_;
        DispatchPart(name);
        --part_depth_;
      });
}

void WebWorker::ServeFile(std::string_view name) {
  std::shared_ptr<const std::string> content;
  switch (data_.web_server->files().Read(site().WebFolder(), name, &content)) {
    case FileLookup::BadName: SendError(400); return;
    case FileLookup::NotFound: SendError(404); return;
    case FileLookup::Ok: break;
  }
  // Once any byte is out, the content type stays as it was.
  if (!reply_begun_) content_type_ = ContentTypeFor(name, site().default_content_type);
  BeginReply(0);
  // Templates pass through Send so their part tags expand; all other files go out byte for byte.
  if (IsTemplateName(name)) {
    Send(*content, 1, content->size());
  } else {
    Emit(*content);
  }
}

void WebWorker::SendError(int status) {
  // After the reply began, the error page is only appended to what is already out, under the
  // earlier status.
  if (!reply_begun_) {
    status_ = status;
    content_type_ = "text/html; charset=ISO-8859-1";
  }
  BeginReply(0);
  Emit(ErrorBody(status));
}

bool WebWorker::ClientConnected() {
  // A failed write is sticky, so the answer stays false. With no reply channel the client counts
  // as present.
  if (write_failed_) return false;
  if (!data_.reply) return true;
  if (!data_.reply->ClientConnected()) write_failed_ = true;
  return !write_failed_;
}

void WebWorker::Log(std::string_view text) const {
  data_.web_server->Log(text, data_.from_ip);
}

void WebWorker::ServeWindowPage() {
  std::string type = GetValue("type");
  // The window page always runs inside a session, creating one when needed.
  if (SessionId().empty()) StartSession();
  std::string head = DocType() + "<head><title>" + std::string(Clip(site().page_title)) +
                     "</title><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                     std::string(Clip(site().html_charset)) + "\" />\r\n" + StyleLinks() +
                     ScriptLinks() + "</head>\r\n";
  Send(head, 1, head.size(), kSendBeginReply | kSendNoCache);
  std::string body = BodyTag("PageBody", "", "PageBodyDiv", true);
  if (!site().page_header_tag.empty()) body += site().page_header_tag + "\r\n";
  // The request's "type" becomes a tag only if it is a valid part name; the Send below then
  // expands it through DispatchPart.
  if (IsPartName(type)) body += "<!-- Net:" + type + " -->\r\n";
  if (!site().page_footer_tag.empty()) body += site().page_footer_tag + "\r\n";
  body += "<!-- Net:SelectField -->\r\n<script>bodyOnLoad();</script>\r\n</div></body>\r\n</html>\r\n";
  body += AlertScript();
  Send(body, 1, body.size());
}

void WebWorker::BeginReply(int options) {
  // After the head is written, the options are ignored.
  if (streaming_) return;  // the head is out; nothing about it can change
  if (options & kSendBeginReply) reply_begun_ = true;
  if (options & kSendNoCache) no_cache_ = true;
}

void WebWorker::Emit(std::string_view bytes) {
  if (finished_ || bytes.empty()) return;
  reply_begun_ = true;
  pending_ += bytes;
  // Example: a single 40 KiB Emit passes the 32 KiB threshold and writes the head. The buffer then
  // holds at least 16 KiB, so all 40 KiB leave as one chunk.
  if (!streaming_ && pending_.size() >= kStreamThreshold) StartStreaming();
  if (streaming_ && pending_.size() >= kChunkBytes) {
    // HTTP/1.1 gets chunked framing. HTTP/1.0 gets raw bytes, and closing the connection marks the
    // end.
    std::string out = request().version >= 11 ? Chunk(pending_) : pending_;
    pending_.clear();
    WriteOut(out);
  }
}

void WebWorker::StartStreaming() {
  ReplyHead head;
  head.status = status_;
  head.content_type = content_type_;
  head.no_cache = no_cache_;
  head.set_cookie = set_cookie_;
  head.version = request().version;
  head.framing = request().version >= 11 ? ReplyHead::Framing::Chunked : ReplyHead::Framing::Close;
  head.keep_alive = request().keep_alive;
  streaming_ = true;
  WriteOut(FormatReplyHead(head));
}

void WebWorker::FinishReply() {
  CheckThread();
  if (finished_ || !data_.reply) return;
  // Keep-alive requires that the client asked for it and that FailReply did not set close_after_.
  bool keep_alive = request().keep_alive && !close_after_;
  std::string last;
  // The reply never streamed, so one write carries a Content-Length head and the whole body.
  if (!streaming_) {
    ReplyHead head;
    head.status = status_;
    head.content_type = content_type_;
    head.no_cache = no_cache_;
    head.set_cookie = set_cookie_;
    head.version = request().version;
    head.framing = ReplyHead::Framing::Length;
    head.content_length = pending_.size();
    head.keep_alive = keep_alive;
    last = FormatReplyHead(head);
    last += pending_;
  } else if (request().version >= 11) {
    last = Chunk(pending_);
    last += kLastChunk;
  } else {
    last = std::move(pending_);
    // The end of an HTTP/1.0 streamed body is the closed connection, so it cannot stay open.
    keep_alive = false;
  }
  pending_.clear();
  finished_ = true;
  // The reply's end leaves without a wait: nothing that follows depends
  // on whether the client read it.
  if (write_failed_) {
    // After a failed write, the reply is ended without sending the rest.
    data_.reply->Finish(false);
  } else {
    data_.reply->WriteAndFinish(std::move(last), keep_alive);
  }
}

void WebWorker::WriteOut(std::string_view bytes) {
  if (write_failed_ || !data_.reply) return;
  // A failure marks the worker, so every later WriteOut returns without writing.
  if (!data_.reply->Write(bytes)) write_failed_ = true;
}

}  // namespace quillmar::web
