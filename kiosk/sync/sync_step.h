// Where a song-list synchronisation stands, as one value, and what each
// step lets the window do: what a timer event starts and which question
// "Cancel" asks. Pure functions, so the window only carries them out.
#pragma once

#include <cstdint>

namespace quillmar::kiosk {

enum class SyncStep : std::uint8_t {
  kLinking,      // finding the server's address and asking its song count
  kCounting,     // the count call is out
  kCounted,      // the server's count is in; the next timer event compares
  kComparing,    // the worker opens and counts the kiosk's copy
  kDownloading,  // the server's song book comes in
  kLoading,      // the worker loads the copy as it is
  kInstalling,   // the worker checks the download, puts it in place of the
                 // copy and loads it
  kStalled,      // a good download could not be opened: Cancel is the way out
  kFinished,     // the window closed (after a load, a failure or a cancel)
};

// What a timer event starts.
enum class SyncAction : std::uint8_t {
  kNone,
  kAskForServer,  // the discovery question (at most once a second)
  kAskCount,      // the count call (at most once a second)
  kCompare,       // open and count the copy
  kCheckIdle,     // end a download that has gone silent (at most once a second)
};

// Without an address only discovery can go on, and only when it is on;
// the worker's steps and a finished or stalled window start nothing.
SyncAction TimerAction(SyncStep step, bool have_address, bool discovery);

// The question "Cancel" asks: none while the worker runs or after the end.
enum class CancelQuestion : std::uint8_t { kNone, kLinking, kDownload };
CancelQuestion QuestionFor(SyncStep step);

}  // namespace quillmar::kiosk
