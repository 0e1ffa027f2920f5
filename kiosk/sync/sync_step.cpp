/*
 * Decides from the step alone what a timer event starts and which question Cancel asks; the timer
 * also weighs whether an address is known and whether discovery is on.
 */
#include "kiosk/sync/sync_step.h"

namespace quillmar::kiosk {

SyncAction TimerAction(SyncStep step, bool have_address, bool discovery) {
  switch (step) {
    case SyncStep::kDownloading:
      return SyncAction::kCheckIdle;
    case SyncStep::kLinking:
    case SyncStep::kCounting:
    case SyncStep::kCounted:
      // No address gates all three linking steps: even kCounted asks for the server, when
      // discovery is on, instead of comparing.
      if (!have_address) return discovery ? SyncAction::kAskForServer : SyncAction::kNone;
      if (step == SyncStep::kLinking) return SyncAction::kAskCount;
      // kCounting starts nothing, because its count call is still out.
      return step == SyncStep::kCounted ? SyncAction::kCompare : SyncAction::kNone;
    case SyncStep::kComparing:
    case SyncStep::kLoading:
    case SyncStep::kInstalling:
    case SyncStep::kStalled:
    case SyncStep::kFinished:
      return SyncAction::kNone;
  }
  // Only a value outside the enum gets here, and it starts nothing.
  return SyncAction::kNone;
}

CancelQuestion QuestionFor(SyncStep step) {
  switch (step) {
    case SyncStep::kLinking:
    case SyncStep::kCounting:
    case SyncStep::kCounted:
      return CancelQuestion::kLinking;
    case SyncStep::kDownloading:
    case SyncStep::kStalled:
      return CancelQuestion::kDownload;
    case SyncStep::kComparing:
    case SyncStep::kLoading:
    case SyncStep::kInstalling:
    case SyncStep::kFinished:
      return CancelQuestion::kNone;
  }
  return CancelQuestion::kNone;
}

}  // namespace quillmar::kiosk
