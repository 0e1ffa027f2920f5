// Drawn off screen (no display), Qt's plugin warns once per window that it
// cannot pass the window's size hints on. True, and of no use to an
// operator who has no window to look at: the line is dropped, every other
// message goes on to the handler that was in place.
#pragma once

namespace quillmar {

// Call once in main, before any thread starts.
void DropOffscreenWindowWarnings();

}  // namespace quillmar
