// `Main`: builds the main window with everything it owns (the networking
// engine, the web server, the song list), runs it until it closes, and shuts
// them down in order.
#pragma once

namespace quillmar::server {

// Runs on the GUI thread inside a QApplication; returns the exit code.
int Main();

}  // namespace quillmar::server
