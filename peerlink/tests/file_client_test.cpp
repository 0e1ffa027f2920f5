// The file-service client on a hand-driven fake network: what it takes of
// an answer and what it refuses (answers numbered by hand from a server
// that never answers by itself), its idle time-out on the fake clock, and
// a whole download from the real file service with the operator's question,
// message and progress.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/file_client.h"
#include "peerlink/file_server.h"
#include "peerlink/tests/fake_network.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

using testing::FakeNetwork;
using Node = FakeNetwork::Node;

// The service name every node registers under, which Answer also stamps on its hand-made packets.
constexpr const char* kService = "NetFileTransfervmKiosk";
constexpr std::int32_t kMember = kSetMember;
// Options for hand-made answers: kMember for a packet inside a set, and kLast for the packet that
// closes it.
constexpr std::int32_t kLast = kSetMember | kLastOfSet;

// Takes requests and never answers: the test answers by hand.
class MuteServer : public NetServer {
 public:
  using NetServer::NetServer;
  // Counts the requests that reach this server; the first test expects nine at SERVER and none at
  // OTHER.
  void Process() override { ++requests; }
  int requests = 0;
};

class Download : public NetGetFile {
 public:
  using NetGetFile::NetGetFile;
  // Records every report, so a test can check that a download ended exactly once and whether it
  // failed.
  void TransferDone(bool failed) override { done.push_back(failed); }
  std::vector<bool> done;
};

class Progress : public TransferProgress {
 public:
  void Show(bool on) override { shown = on; }
  void SetValue(int percent) override { values.push_back(percent); }
  bool shown = false;
  std::vector<int> values;
};

// Returns nullopt when the file cannot be opened, so a missing file differs from an empty one.
std::optional<std::string> Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileClientTest : public testing::FakeNetworkTest {
 protected:
  FileClientTest() : FakeNetworkTest("peerlink-file-client") {}
  void SetUp() override {
    FakeNetworkTest::SetUp();
    server_ = &net_->Add("SERVER", 0x0A000001);
    other_ = &net_->Add("OTHER", 0x0A000003);
    kiosk_ = &net_->Add("KIOSK", 0x0A000002);
    // SERVER and OTHER both announce a MuteServer, so the kiosk sees two servers once the
    // announcements are pumped.
    for (Node* n : {server_, other_}) {
      MuteServer& s = Object<MuteServer>(*n);
      s.Init(kService, 17);
      s.Announce(true);
      mute_.push_back(&s);
    }
    download_ = &Object<Download>(*kiosk_);
    download_->Init(kService, 25);
    net_->Pump();
    ASSERT_EQ(download_->servers().size(), 2u);
    // Pins every Ask to SERVER, so anything OTHER sends is an answer that was never asked for.
    download_->set_use_this_server("SERVER");
  }
  // One packet of an answer from `from` to the download object, numbered
  // by hand.
  void Answer(Node& from, std::int32_t set, std::int32_t number, std::int32_t command,
              std::int32_t options, std::string_view payload) {
    NetPacketType p;
    ClearPacket(p);
    PutField(p.service_name, kService);
    PutField(p.from_net_name, "KIOSK");  // a reply swaps the names and threads
    PutField(p.to_net_name, from.name);
    // The thread and from-name fields carry the kiosk's values, as the comment on the line above
    // explains.
    p.from_thread = kiosk_->thread;
    p.to_thread = from.thread;
    p.direct_response = kiosk_->id();
    p.set_number = set;
    p.packet_number = number;
    p.command = command;
    // kNetResponse is added to every hand-made packet so that it arrives as an answer, not a
    // request.
    p.options = options | kNetResponse;
    std::memcpy(p.bin_data, payload.data(), payload.size());
    p.bin_data_len = static_cast<std::int32_t>(payload.size());
    // This ASSERT only leaves the helper; the calling test goes on.
    ASSERT_EQ(from.net->NetSend(&p), kOk);
    // Pumping here delivers the packet at once, so TransferDone may already have run when Answer
    // returns.
    net_->Pump();
  }

  std::filesystem::path Target() const { return dir_ / "SongListTemp.tps"; }

  Node* server_ = nullptr;
  Node* other_ = nullptr;
  Node* kiosk_ = nullptr;
  std::vector<MuteServer*> mute_;
  Download* download_ = nullptr;
};

TEST_F(FileClientTest, OnlyTheAnswerAskedForIsWrittenAndNeverBeyondItsSize) {
  struct Step {
    bool from_other;
    std::int32_t set, number, command, options;
    std::string payload;
  };
  struct Case {
    const char* what;
    // False only for the first case, which answers without any Ask.
    bool ask;
    std::vector<Step> steps;
    std::optional<GetFileResult> result;  // nullopt: the download is still open
    std::optional<std::string> file;      // nullopt: no local file
  };
  const std::vector<Case> cases = {
      {"a size packet that nobody asked for opens nothing", false,
       {{false, 0, 0, kFileData, kMember, "3"}, {false, 0, 1, kFileData, kLast, "abc"}},
       std::nullopt, "old"},
      {"an answer from a peer that was not asked is dropped", true,
       {{true, 0, 0, kFileData, kMember, "3"}, {true, 0, 1, kFileData, kLast, "xyz"},
        {false, 0, 0, kFileData, kMember, "3"}, {false, 0, 1, kFileData, kLast, "abc"}},
       GetFileResult::kOk, "abc"},
      {"a block before its size is dropped", true,
       {{false, 0, 1, kFileData, 0, "xyz"}, {false, 1, 0, kFileData, kMember, "3"},
        {false, 1, 1, kFileData, kLast, "abc"}},
       GetFileResult::kOk, "abc"},
      {"blocks of another set of the same server are dropped", true,
       {{false, 0, 0, kFileData, kMember, "6"}, {false, 1, 0, kFileData, kMember, "6"},
        {false, 1, 1, kFileData, kLast, "zzzzzz"}, {false, 0, 1, kFileData, kMember, "abc"},
        {false, 0, 2, kFileData, kLast, "def"}},
       GetFileResult::kOk, "abcdef"},
      {"more bytes than announced fail and leave no file", true,
       {{false, 0, 0, kFileData, kMember, "3"}, {false, 0, 1, kFileData, kLast, "abcd"}},
       GetFileResult::kBadAnswer, std::nullopt},
      {"a set that ends short fails and leaves no file", true,
       {{false, 0, 0, kFileData, kMember, "10"}, {false, 0, 1, kFileData, kLast, "abc"}},
       GetFileResult::kBadAnswer, std::nullopt},
      {"a size that is no number fails before the file is touched", true,
       {{false, 0, 0, kFileData, kMember, "12x"}}, GetFileResult::kBadAnswer, "old"},
      {"a file the server cannot open leaves the local file", true,
       {{false, 0, 0, kFileNotOpened, 0, ""}}, GetFileResult::kNotFound, "old"},
      {"a read error after part of the file leaves no file", true,
       {{false, 0, 0, kFileData, kMember, "6"}, {false, 0, 1, kFileData, kMember, "abc"},
        {false, 0, 2, kFileReadError, kLast, ""}},
       GetFileResult::kReadError, std::nullopt},
      {"an empty file ends in a read error", true,
       {{false, 0, 0, kFileData, kMember, "0"}, {false, 0, 1, kFileReadError, kLast, ""}},
       GetFileResult::kReadError, std::nullopt},
  };
  // Each case moves the base up by 10, so its set numbers never match an earlier case's; the third
  // case, for example, uses 120 and 121.
  std::int32_t sets = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the target before each case, so an expected "old" means the download never touched
    // the file.
    std::ofstream(Target(), std::ios::binary | std::ios::trunc) << "old";
    download_->done.clear();
    if (c.ask) {
      download_->Ask(Target(), "SongList.tps");
      net_->Pump();
      EXPECT_TRUE(download_->busy());
    }
    // Answers from OTHER use the same set numbers as SERVER's, so only the sender tells them
    // apart.
    for (const Step& s : c.steps) Answer(s.from_other ? *other_ : *server_, sets + s.set, s.number, s.command, s.options, s.payload);
    sets += 10;
    if (c.result) {
      ASSERT_EQ(download_->done.size(), 1u);
      // TransferDone reports true for failure, so the flag must match any result other than kOk.
      EXPECT_EQ(download_->done[0], *c.result != GetFileResult::kOk);
      EXPECT_EQ(download_->result(), *c.result);
      EXPECT_FALSE(download_->busy());
    } else {
      EXPECT_TRUE(download_->done.empty());
    }
    EXPECT_EQ(Contents(Target()), c.file);
  }
  // Nine of the ten cases ask once each, and all of them go to the pinned SERVER.
  EXPECT_EQ(mute_[0]->requests, 9);
  EXPECT_EQ(mute_[1]->requests, 0);
  // None of these outcomes shows a message box.
  EXPECT_TRUE(messages_.shown().empty());  // silent
}

TEST_F(FileClientTest, ADownloadThatGoesSilentEndsAfterTheIdleTimeOut) {
  // With a 60000 ms limit, the 50000 ms steps below stay inside it, while 59999 plus 1 lands
  // exactly on it.
  download_->set_idle_timeout_ms(60000);
  struct Case {
    const char* what;
    std::vector<std::string> blocks;  // heard before the silence; the first is the size
    std::optional<std::string> file;
  };
  const std::vector<Case> cases = {
      {"no answer at all", {}, "old"},
      {"silent after part of the file", {"6", "abc"}, std::nullopt},
  };
  // Incremented after each case, so the second case answers in set 201.
  std::int32_t set = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(Target(), std::ios::binary | std::ios::trunc) << "old";
    download_->done.clear();
    download_->Ask(Target(), "SongList.tps");
    net_->Pump();
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      // For "no answer at all" the wait counts from the Ask; otherwise it counts from the last
      // packet heard.
      clock_.AdvanceMs(50000);  // each packet heard starts the wait again
      Answer(*server_, set, static_cast<std::int32_t>(i), kFileData, kMember, c.blocks[i]);
    }
    ++set;
    clock_.AdvanceMs(59999);
    // One millisecond short of the limit, nothing has ended yet.
    download_->CheckIdle();
    EXPECT_TRUE(download_->done.empty());
    clock_.AdvanceMs(1);
    download_->CheckIdle();
    ASSERT_EQ(download_->done, std::vector<bool>{true});
    EXPECT_EQ(download_->result(), GetFileResult::kTimedOut);
    // With no answer the old file stays; after a partial answer no local file is left.
    EXPECT_EQ(Contents(Target()), c.file);
    download_->CheckIdle();  // ended once
    EXPECT_EQ(download_->done.size(), 1u);
  }
}

TEST_F(FileClientTest, ADownloadThatIsNotSilentAsksBeforeReplacingAndShowsItsProgress) {
  const std::filesystem::path data = dir_ / "data";
  std::filesystem::create_directories(data);
  // 409605 bytes, just over 25 blocks of 16384, so the last block is short.
  std::string book(25 * 16384 + 5, '\0');
  // Bytes depend on their position, so a shifted or repeated block would not compare equal.
  for (std::size_t i = 0; i < book.size(); ++i) book[i] = static_cast<char>(i * 13 + i / 251);
  std::ofstream(data / "SongList.tps", std::ios::binary) << book;
  // The real file service on SERVER; OTHER offers nothing any more, so the
  // random choice of a server has one peer to pick.
  mute_[0]->Kill(18);
  mute_[1]->Kill(18);
  mute_[1]->Announce(true);
  // The real file service on SERVER serves only SongList.tps from the data folder.
  NetFileServer& files = Object<NetFileServer>(*server_, data, std::vector<std::string>{"SongList.tps"});
  files.Init(kService, 17);
  download_->Kill(18);
  download_->Init(kService, 17);
  net_->Pump();
  ASSERT_EQ(download_->servers().size(), 1u);
  Progress progress;
  download_->set_progress(&progress);
  // A blank name lets the client choose any server, and only SERVER is left.
  download_->set_use_this_server("");

  struct Case {
    int answer;  // to "replace your existing ...": 1 Yes, 2 No
    bool failed;
    std::vector<std::string> boxes;
  };
  const std::string name = Target().string();
  const std::vector<Case> cases = {
      {2, true, {"Do you want to replace your existing " + name}},
      {1, false,
       {"Do you want to replace your existing " + name,
        "Downloaded " + name + " from SERVER successfully."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::ofstream(Target(), std::ios::binary | std::ios::trunc) << "old";
    ScriptedMessages answers({c.answer});
    SetMessageProvider(&answers);
    // Restores messages_ on scope exit, including when an ASSERT returns early.
    struct Restore {
      ScriptedMessages* to;
      ~Restore() { SetMessageProvider(to); }
    } restore{&messages_};
    download_->done.clear();
    progress.values.clear();
    download_->Ask(Target(), "SongList.tps");
    net_->Pump();
    // The real server answers within one pump, so the download has ended before this check.
    ASSERT_EQ(download_->done, std::vector<bool>{c.failed});
    std::vector<std::string> boxes;
    for (const MessageRequest& m : answers.shown()) boxes.push_back(m.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(answers.shown()[0].caption, "NetKit Get File");
    EXPECT_EQ(Contents(Target()), c.failed ? "old" : book);
    // Progress is hidden again at the end, whichever way the download ended.
    EXPECT_FALSE(progress.shown);
    if (!c.failed) {
      EXPECT_EQ(answers.shown()[1].caption, "NetKit File Transfer");
      // Shown at 0, moved on every tenth block, 100 at the end, then reset.
      ASSERT_GE(progress.values.size(), 4u);
      EXPECT_EQ(progress.values.front(), 0);
      EXPECT_EQ(progress.values.back(), 0);
      EXPECT_EQ(progress.values[progress.values.size() - 2], 100);
      // The last value is the reset to 0, so only the values before it must rise.
      EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end() - 1));
    }
  }
}

}  // namespace
}  // namespace quillmar::peerlink
