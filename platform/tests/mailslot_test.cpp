#include "platform/mailslot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/desktop_services.h"
#include "platform/status.h"

namespace quillmar {
namespace {

class MailslotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("mailslot-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ::setenv("QUILLMAR_RUN_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    CloseAllMailslots();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(MailslotTest, EachMessageIsReportedOnce) {
  char buffer[510];
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 0) << "not created yet";
  VUMAILSLOTCREATE("'Remote1'");
  VUMAILSLOTCREATE("'Remote2'");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "'Remote1'"));
  EXPECT_EQ(std::filesystem::status(dir_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 0);
  VUMAILSLOTSEND("'Remote1'", "", 1);
  VUMAILSLOTSEND("'Remote1'", "hello", 1);
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote2'", buffer, sizeof buffer), 0) << "mailslots are apart";
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "") << "an empty message counts";
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 0);
}

TEST_F(MailslotTest, SendingToNobodyFailsQuietly) {
  EXPECT_FALSE(MailslotSend("'Velmora1'", "").ok());
  VUMAILSLOTSEND("'Velmora1'", "", 1);  // must not crash or raise SIGPIPE
}

// Whether thread `tid` of this process is asleep in the kernel (waiting).
bool Asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

TEST_F(MailslotTest, FullQueueIsWaitedForNotDropped) {
  MailslotReader reader;
  ASSERT_TRUE(reader.Create("'Velmora1'").ok());
  // Fill the reader's queue; a sender that may not wait is refused now.
  int queued = 0;
  while (MailslotSend("'Velmora1'", "", 0).ok()) ASSERT_LT(++queued, 100000);
  ASSERT_GT(queued, 0);
  // A sender that may wait gets its message in once the reader takes one.
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  Status sent;
  std::thread sender([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    sent = MailslotSend("'Velmora1'", "last", 60'000);
    done = true;
  });
  auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && (tid == 0 || !Asleep(tid)) && std::chrono::steady_clock::now() < cap) {
    std::this_thread::yield();
  }
  int received = 0;
  std::string message;
  for (bool last_round = false;;) {
    last_round = done;  // after the sender finished, one more round empties the queue
    while (reader.Check(&message)) ++received;
    if (last_round) break;
  }
  sender.join();
  EXPECT_TRUE(sent.ok()) << sent.text();
  EXPECT_EQ(received, queued + 1);
  EXPECT_EQ(message, "last");
}

// The kept sender refuses a message at once while the reader's queue is
// full, and its wait for room ends when the reader reads or when another
// thread cuts it short.
TEST_F(MailslotTest, KeptSenderWaitsForRoomUntilReadOrInterrupted) {
  MailslotReader reader;
  ASSERT_TRUE(reader.Create("'Velmora1'").ok());
  std::unique_ptr<MailslotSender> sender = NewMailslotSender("'Velmora1'");
  int queued = 0;
  MailslotSender::Sent sent;
  while ((sent = sender->TrySend("")) == MailslotSender::Sent::kYes) ASSERT_LT(++queued, 100000);
  ASSERT_EQ(sent, MailslotSender::Sent::kFull);
  ASSERT_GT(queued, 0);

  // Nobody reads: only an interrupt ends the wait.
  std::thread waiter([&] { sender->WaitForRoom(); });
  sender->Interrupt();
  waiter.join();
  EXPECT_EQ(sender->TrySend(""), MailslotSender::Sent::kFull) << "an interrupt makes no room";
  // An interrupt that comes before the wait ends the next one at once.
  sender->Interrupt();
  sender->WaitForRoom();

  // The reader takes one: the wait ends and the next message goes in.
  std::thread waiting([&] { sender->WaitForRoom(); });
  EXPECT_TRUE(reader.Check());
  waiting.join();
  EXPECT_EQ(sender->TrySend("last"), MailslotSender::Sent::kYes);
  int received = 0;
  std::string message;
  while (reader.Check(&message)) ++received;
  EXPECT_EQ(received, queued);
  EXPECT_EQ(message, "last");
}

// Without a reader nothing is sent; a reader that comes, or that makes its
// mailslot anew after it closed it, is found by the name.
TEST_F(MailslotTest, KeptSenderFindsAReaderMadeAnew) {
  std::unique_ptr<MailslotSender> sender = NewMailslotSender("'Velmora1'");
  EXPECT_EQ(sender->TrySend("a"), MailslotSender::Sent::kNoReader);
  std::string message;
  {
    MailslotReader first;
    ASSERT_TRUE(first.Create("'Velmora1'").ok());
    EXPECT_EQ(sender->TrySend("b"), MailslotSender::Sent::kYes);
    ASSERT_TRUE(first.Check(&message));
    EXPECT_EQ(message, "b");
  }
  // The reader's program started again before the next message.
  MailslotReader again;
  ASSERT_TRUE(again.Create("'Velmora1'").ok());
  EXPECT_EQ(sender->TrySend("c"), MailslotSender::Sent::kYes);
  ASSERT_TRUE(again.Check(&message));
  EXPECT_EQ(message, "c");
  EXPECT_FALSE(again.Check());
  again.Close();
  EXPECT_EQ(sender->TrySend("d"), MailslotSender::Sent::kNoReader);
}

TEST_F(MailslotTest, SecondInstanceIsSeenAcrossProcesses) {
  EXPECT_EQ(VUISRUNNING("Pellmont"), 0) << "this process registers";
  pid_t child = ::fork();
  if (child == 0) _exit(VUISRUNNING("Pellmont") == 1 && VUISRUNNING("Other") == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quillmar
