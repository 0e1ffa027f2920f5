// Bridge from Boost.Beast's parsed request to HttpRequest; only the web
// layer's own sources include it.
#pragma once

#include <boost/beast/http.hpp>

#include "platform/web/http_wire.h"

namespace quillmar::web {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

void ApplyLimits(const HttpLimits& limits, BeastParser* parser);
HttpRequest ToHttpRequest(BeastRequest&& request);
// The HTTP status that answers a parse error (400, 413 or 431).
int StatusForParseError(const boost::system::error_code& ec);

}  // namespace quillmar::web
