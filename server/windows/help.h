// The server's help file, "Solvaren.chm" beside the program.
#pragma once

namespace quillmar::server {

// Opens the help file at its table of contents with whatever reader the
// desktop has for it (such readers open a file, not a topic by name).
// GUI thread.
void OpenHelp();

}  // namespace quillmar::server
