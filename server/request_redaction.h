// What the main window shows of a request: its log list and its "last
// request" boxes hold the request text with every secret replaced by
// "***". Secrets are the values of the "Password" parameter, found by the
// name as the web framework reads it (percent escapes decoded, letter case
// ignored), wherever it stands: the query, a posted form, a referring
// address; and the whole value of the headers that carry a session or a
// login (cookies and authorisation).
#pragma once

#include <string>
#include <string_view>

namespace quillmar::server {

// Any thread.
std::string RedactSecrets(std::string_view text);

}  // namespace quillmar::server
