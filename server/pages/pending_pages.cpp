// Pages and parts still waiting for their own files. Each stub answers in
// the shared page frame with a part that writes nothing, so every request
// name of the page table already reaches a page. Replacing one: move the
// procedure into a file of its own under server/pages/ and delete it here.
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {



}  // namespace quillmar::server
