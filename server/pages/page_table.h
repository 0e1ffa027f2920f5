// The request server's page and part tables: which page answers which
// request name and which part a part tag runs, in the order they are tried.
// The web site hands them to every request's worker.
#pragma once

#include "server/web/dispatch.h"

namespace quillmar::server {

const PageTable& ServerPageTable();

}  // namespace quillmar::server
