#include "server/data/host_signal.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "platform/mutex.h"
#include "platform/testing/wait_until.h"

namespace quillmar::data {
namespace {

using quillmar::testing::WaitUntil;

// The host's mailslot as the test plays it: it holds `room` more messages
// until the host reads some, and the test decides when a wait for room ends
// without any (as a wait with a time-out would), when the host reads, and
// whether anybody has the mailslot open.
class FakeMailslot final : public MailslotSender {
 public:
  struct State {
    mutable Mutex mutex;
    CondVar changed;
    int room GUARDED_BY(mutex) = 0;
    bool reader GUARDED_BY(mutex) = true;
    int delivered GUARDED_BY(mutex) = 0;
    bool waiting GUARDED_BY(mutex) = false;  // a sender is in WaitForRoom()
    int waits GUARDED_BY(mutex) = 0;         // WaitForRoom() calls so far
    int wakes GUARDED_BY(mutex) = 0;         // waits to end without room
    bool interrupted GUARDED_BY(mutex) = false;
  };

  explicit FakeMailslot(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Sent TrySend(std::string_view message) override {
    EXPECT_EQ(message, "") << "every signal is empty";
    MutexLock lock(state_->mutex);
    if (!state_->reader) return Sent::kNoReader;
    if (state_->room == 0) return Sent::kFull;
    --state_->room;
    ++state_->delivered;
    return Sent::kYes;
  }
  void WaitForRoom() override {
    MutexLock lock(state_->mutex);
    ++state_->waits;
    state_->waiting = true;
    state_->changed.NotifyAll();
    state_->changed.Wait(lock, [&]() REQUIRES(state_->mutex) {
      return state_->room > 0 || state_->wakes > 0 || state_->interrupted;
    });
    if (state_->wakes > 0) --state_->wakes;
    state_->interrupted = false;
    state_->waiting = false;
  }
  void Interrupt() override {
    MutexLock lock(state_->mutex);
    state_->interrupted = true;
    state_->changed.NotifyAll();
  }

 private:
  std::shared_ptr<State> state_;
};

class HostSignalTest : public ::testing::Test {
 protected:
  // The host reads `n` messages.
  void Read(int n) {
    MutexLock lock(slot_->mutex);
    slot_->room += n;
    slot_->changed.NotifyAll();
  }
  // Ends the sender's present wait for room without any room.
  void WakeWithoutRoom() {
    MutexLock lock(slot_->mutex);
    ++slot_->wakes;
    slot_->changed.NotifyAll();
  }
  // Whether the sender waits for room after `waits` waits in all.
  bool WaitsForRoom(int waits) {
    MutexLock lock(slot_->mutex);
    return slot_->waiting && slot_->waits >= waits;
  }
  int delivered() {
    MutexLock lock(slot_->mutex);
    return slot_->delivered;
  }

  std::shared_ptr<FakeMailslot::State> slot_ = std::make_shared<FakeMailslot::State>();
  HostSignal signals_{std::make_unique<FakeMailslot>(slot_)};
};

// A host that pauses (its mailslot full for as long as it likes) costs no
// signal: each one waits for room, however often a wait ends without any,
// and once the host reads again every one goes out.
TEST_F(HostSignalTest, APausedHostLosesNoSignal) {
  Read(10);  // the mailslot's room while the host reads nothing
  for (int i = 0; i < 100; ++i) signals_.Send();
  ASSERT_TRUE(WaitUntil([&] { return WaitsForRoom(1); }));
  for (int wait = 2; wait <= 6; ++wait) {
    WakeWithoutRoom();
    ASSERT_TRUE(WaitUntil([&] { return WaitsForRoom(wait); })) << "the sender gave up after a wait";
  }
  HostSignal::Counts paused = signals_.counts();
  EXPECT_EQ(paused.sent, 10u);
  EXPECT_EQ(paused.no_reader + paused.dropped, 0u) << "nothing is dropped while the server runs";

  for (int read = 0; read < 90; read += 9) Read(9);  // the host reads again
  signals_.Drain();
  HostSignal::Counts after = signals_.counts();
  EXPECT_EQ(after.handed, 100u);
  EXPECT_EQ(after.sent, 100u);
  EXPECT_EQ(delivered(), 100);
  EXPECT_EQ(after.no_reader + after.dropped, 0u);
}

// The host's quit: a host that ends reads nothing more, so the end sends
// what its mailslot has room for and drops the rest without waiting.
TEST_F(HostSignalTest, TheEndDoesNotWaitForAHostThatNeverReads) {
  Read(10);
  for (int i = 0; i < 300; ++i) signals_.Send();
  ASSERT_TRUE(WaitUntil([&] { return WaitsForRoom(1); }));
  auto ended = std::async(std::launch::async, [&] { signals_.End(); });
  const bool returned = WaitUntil(
      [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!returned) Read(1000);  // lets a waiting end finish, so the test can report it
  ended.get();
  ASSERT_TRUE(returned) << "the end waited for the host";
  HostSignal::Counts counts = signals_.counts();
  EXPECT_EQ(counts.sent, 10u);
  EXPECT_EQ(counts.dropped, 290u);

  // A later signal (a server of the same process that runs again, as the
  // tests do) starts a sender of its own.
  Read(1);
  signals_.Send();
  signals_.Drain();
  EXPECT_EQ(signals_.counts().sent, 11u);
}

// At the end the room there is now is used: a host that reads on receives
// the last signals.
TEST_F(HostSignalTest, TheEndSendsWhatTheMailslotHasRoomFor) {
  for (int i = 0; i < 5; ++i) signals_.Send();
  ASSERT_TRUE(WaitUntil([&] { return WaitsForRoom(1); }));
  {
    MutexLock lock(slot_->mutex);
    slot_->room = 3;  // the host read three; the waiting sender is not told
  }
  signals_.End();
  HostSignal::Counts counts = signals_.counts();
  EXPECT_EQ(counts.sent, 3u);
  EXPECT_EQ(counts.dropped, 2u);
}

// Nobody has the mailslot open (the host is not running): a signal is not
// kept for a host that may never come; it reads the file when it starts.
TEST_F(HostSignalTest, ASignalWithoutAReaderIsNotKept) {
  {
    MutexLock lock(slot_->mutex);
    slot_->reader = false;
  }
  for (int i = 0; i < 5; ++i) signals_.Send();
  signals_.Drain();
  HostSignal::Counts counts = signals_.counts();
  EXPECT_EQ(counts.no_reader, 5u);
  EXPECT_EQ(counts.sent, 0u);
}

}  // namespace
}  // namespace quillmar::data
