// What the phone pages begin with: the viewport line, the phone header
// block and, where a page needs a login, the login guard.
// Everything here runs on the request's thread.
#pragma once

#include <string>
#include <string_view>

#include "server/web/worker.h"

namespace quillmar::server {

// The script that sends the browser to the home page, which ends the login
// and asks for it again.
inline constexpr std::string_view kLoginGuardScript =
    "<script type=\"text/javascript\">\r\n"
    "<!--\r\n"
    "window.location = \"index.htm?mode=logout\"\r\n"
    "//-->\r\n"
    "</script>\r\n";

// Whether the login guard turns this request away: a login is required
// and nobody is logged in in the request's web session.
bool LoginGuardRefuses(const Worker& w);

// The performer logged in in the request's web session, cut to the width of
// the name field (80 characters) with its end blanks clipped; empty when
// nobody is logged in.
std::string SessionLoginName(const Worker& w);

}  // namespace quillmar::server
