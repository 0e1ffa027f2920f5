// What each step of a synchronisation lets a timer event start, and which
// question "Cancel" asks in it.
#include "kiosk/sync/sync_step.h"

#include <gtest/gtest.h>

namespace quillmar::kiosk {
namespace {

using S = SyncStep;
using A = SyncAction;

TEST(SyncStepTest, TimerActionTable) {
  struct Case {
    SyncStep step;
    bool have_address, discovery;
    SyncAction action;
  };
  const Case cases[] = {
      {S::kLinking, false, true, A::kAskForServer},
      {S::kLinking, false, false, A::kNone},  // a fixed address not given yet: nothing to ask
      {S::kLinking, true, true, A::kAskCount},
      {S::kLinking, true, false, A::kAskCount},
      {S::kCounting, true, true, A::kNone},  // one count call at a time
      {S::kCounted, true, true, A::kCompare},
      {S::kComparing, true, true, A::kNone},
      {S::kDownloading, true, true, A::kCheckIdle},
      {S::kLoading, true, true, A::kNone},
      {S::kInstalling, true, true, A::kNone},
      {S::kStalled, true, true, A::kNone},
      {S::kFinished, true, true, A::kNone},
      {S::kFinished, false, true, A::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimerAction(c.step, c.have_address, c.discovery), c.action)
        << "step " << int(c.step) << " address " << c.have_address << " discovery " << c.discovery;
  }
}

TEST(SyncStepTest, CancelAsksAboutTheLinkingOrTheDownloadAndNeverWhileTheWorkerRuns) {
  struct Case {
    SyncStep step;
    CancelQuestion question;
  };
  const Case cases[] = {
      {S::kLinking, CancelQuestion::kLinking},     {S::kCounting, CancelQuestion::kLinking},
      {S::kCounted, CancelQuestion::kLinking},     {S::kComparing, CancelQuestion::kNone},
      {S::kDownloading, CancelQuestion::kDownload}, {S::kLoading, CancelQuestion::kNone},
      {S::kInstalling, CancelQuestion::kNone},     {S::kStalled, CancelQuestion::kDownload},
      {S::kFinished, CancelQuestion::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(QuestionFor(c.step), c.question) << int(c.step);
}

}  // namespace
}  // namespace quillmar::kiosk
