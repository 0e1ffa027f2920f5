// SongListSync: the window that connects the kiosk to the request server
// and gives it a song list to search. It finds the server's address (by
// the address service, or the configured "ServerIP"), asks the server how
// many songs its song book holds, compares that with the kiosk's copy
// "SongList.tps", downloads the server's book when the counts differ,
// loads the list, publishes it and posts "Reset".
//
// A download goes into "SongListTemp.tps" beside the copy; only a record
// file with the song-book table and as many records as the server
// announced replaces the copy, by one rename. A failed, cut, silent or
// foreign download leaves the copy as it was, and the kiosk goes on with
// it. The address and count steps are asked again at most once a second.
// While no server has answered, the kiosk announces itself again every few
// seconds (an announcement or its answer may be lost, and nothing else
// would repeat it), and while it waits for the address or the count it
// says so in its output at that pace.
//
// Threads: a window of the GUI thread. Blocking work (opening and
// counting the copy, checking the download, loading the list) runs on a
// worker thread of the window, one job at a time; its result comes back
// on the GUI thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kiosk/http/http_runner.h"
#include "kiosk/screens/screen_context.h"
#include "kiosk/state/kiosk_globals.h"
#include "kiosk/sync/sync_peers.h"
#include "kiosk/sync/sync_step.h"
#include "platform/clock.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quillmar::kiosk {

inline constexpr const char* kSongListFile = "SongList.tps";
inline constexpr const char* kSongListTempFile = "SongListTemp.tps";

struct SyncSetup {
  KioskGlobals& glo;
  Navigator& navigator;
  HttpRunner& http;
  std::unique_ptr<SyncPeers> peers;
  std::filesystem::path folder;       // the kiosk's working folder
  const Clock* clock = &SystemClock();
  // Runs when the window closes after a load or a failure, not after a
  // cancelled linking: the notices from the server are listened to from
  // then on.
  std::function<void()> start_notice_listener;
  // The window's own timer; tests call Tick() themselves.
  bool run_timer = true;
  // Takes each line of the kiosk's output (standard error when unset).
  std::function<void(const std::string&)> say = {};
};

class SongListSync : public QWidget {
 public:
  static constexpr const char* kContacting = "Contacting Pellmont...";
  static constexpr const char* kChecking = "Checking for updated SongList...";
  static constexpr const char* kDownloading = "Downloading Updated SongList...";
  static constexpr const char* kInitializing = "Initializing SongList...";
  static constexpr std::int64_t kRetryMs = 1000;
  // Announcing again, and saying what the window waits for.
  static constexpr std::int64_t kWaitNoticeMs = 5000;

  SongListSync(SyncSetup setup, QWidget* parent = nullptr);
  // Waits for a job still running on the worker.
  ~SongListSync() override;

  // Starts the peer objects and the timer.
  void Open();
  // One timer event.
  void Tick();
  // The "Cancel" button.
  void CancelClicked();

  SyncStep step() const { return step_; }
  bool finished() const { return step_ == SyncStep::kFinished; }
  bool downloading() const { return step_ == SyncStep::kDownloading; }
  bool worker_busy() const {
    return step_ == SyncStep::kComparing || step_ == SyncStep::kLoading || step_ == SyncStep::kInstalling;
  }
  std::int64_t server_count() const { return server_count_; }
  QLabel* prompt() const { return prompt_; }
  QProgressBar* progress() const { return progress_; }
  QPushButton* cancel_button() const { return cancel_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  class Progress;
  struct Loaded;

  void OnAddress(const ServerPeer& server);
  void AskCount();
  // One line of the kiosk's output.
  void Say(const std::string& line);
  void Compare();
  void StartDownload();
  void OnTransferDone(bool failed, const std::string& why);
  // Loads the copy (after `install`, the checked download is renamed over
  // it first) and ends with "Reset".
  void LoadCopy(bool install);
  void OnLoaded(const Loaded& loaded);
  // Posts "Reset" and closes; the notices are listened to from then on
  // unless the linking was cancelled (or failed).
  void PostResetAndClose(bool cancelled);
  // Runs `job` on the worker in `step` (one of the worker's steps); `done`
  // then runs on the GUI thread while the window lives, and moves on.
  void RunJob(SyncStep step, std::function<std::function<void()>()> job);
  // Any thread: `task` runs on the GUI thread.
  void PostToGui(std::function<void()> task);

  std::filesystem::path CopyPath() const { return setup_.folder / kSongListFile; }
  std::filesystem::path TempPath() const { return setup_.folder / kSongListTempFile; }

  SyncSetup setup_;
  std::unique_ptr<Progress> transfer_progress_;
  QLabel* logo_ = nullptr;
  QLabel* prompt_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer* timer_ = nullptr;

  SyncStep step_ = SyncStep::kLinking;
  bool asking_ = false;  // the Cancel question is open
  std::int64_t server_count_ = -1;
  std::int64_t last_address_ask_ms_ = -1;
  std::int64_t last_count_ask_ms_ = -1;
  std::int64_t last_idle_check_ms_ = -1;
  std::int64_t opened_ms_ = 0;
  std::int64_t last_announce_ms_ = 0;
  std::int64_t last_count_notice_ms_ = -1;
  // Read and cleared on the GUI thread only; queued tasks hold a share.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread worker_;
};

}  // namespace quillmar::kiosk
