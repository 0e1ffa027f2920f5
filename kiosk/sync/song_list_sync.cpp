#include "kiosk/sync/song_list_sync.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <system_error>

#include "kiosk/link/address_client.h"
#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/kiosk_box.h"
#include "kiosk/screens/pictures.h"
#include "kiosk/songlist/song_list_loader.h"
#include "kiosk/sync/song_count.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_owner_loop.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "common/records/layouts.h"

namespace quillmar::kiosk {
namespace {

constexpr const char* kDownloadQuestion =
    "ALERT: Update SongList Datafile transfer is NOT complete!|If you choose to cancel this "
    "process, subsequent requests may be invalid!|| Are you sure you wish to terminate the "
    "download process?";
constexpr const char* kLinkQuestion =
    "ALERT: Link negotiation to Server is NOT complete!|If you choose to cancel this process, "
    "the KIOSK will be rendered inoperable.|| Are you sure you wish to terminate the linking "
    "process?";

// Errors are told over the frame, not over this window: the window may
// close right after (and its boxes would go with it).
void TellError(std::string text) {
  MessageRequest box;
  box.text = std::move(text);
  OpenMessage(box, nullptr);
}

void ShowOpenFailure(const std::string& error) {
  MessageRequest box;
  box.text = "ERROR:Unable to open songbook datafile: " + error;
  box.caption = "ERROR!";
  box.icon = MessageIcon::Information;
  OpenMessage(box, nullptr);
}

}  // namespace

// The progress bar as the file-transfer client moves it.
class SongListSync::Progress : public peerlink::TransferProgress {
 public:
  explicit Progress(QProgressBar* bar) : bar_(bar) {}
  void Show(bool shown) override { bar_->setVisible(shown); }
  void SetValue(int percent) override { bar_->setValue(percent); }

 private:
  QProgressBar* bar_;
};

// What a load on the worker found.
struct SongListSync::Loaded {
  Status open;                                  // the copy could not be opened
  std::string replace_error;                    // the rename failed
  std::string check_error;                      // the download was refused
  std::shared_ptr<const KioskSongList> list;
};

SongListSync::SongListSync(SyncSetup setup, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)) {
  AssertInGuiThread();
  setObjectName("SongListSync");
  // Drawn whole by paintEvent, on the screens' own backdrop: the built-in
  // logo's light lettering is made for it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(0, 0, 1024, 744);
  logo_ = new QLabel(this);
  logo_->setObjectName("LOGO");
  logo_->setGeometry(212, 60, 600, 220);
  logo_->setAlignment(Qt::AlignCenter);
  const std::string logo(Clip(setup_.glo.settings.LOGO));
  logo_->setPixmap(LoadPicture(logo.empty() ? std::string("~logo.bmp") : logo, QSize(600, 220)));
  prompt_ = new QLabel(this);
  prompt_->setGeometry(212, 320, 600, 40);
  prompt_->setAlignment(Qt::AlignCenter);
  prompt_->setFont(ScreenFont(22));
  prompt_->setStyleSheet("color: white;");
  progress_ = new QProgressBar(this);
  progress_->setGeometry(262, 380, 500, 28);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->hide();
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setGeometry(462, 440, 100, 40);
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelClicked(); });
  transfer_progress_ = std::make_unique<Progress>(progress_);
  timer_ = new QTimer(this);
  timer_->setInterval(10);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
}

SongListSync::~SongListSync() {
  *alive_ = false;
  if (worker_.joinable()) worker_.join();
}

void SongListSync::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintScreenBackdrop(p, rect());
}

void SongListSync::Open() {
  AssertInGuiThread();
  prompt_->setText(kContacting);
  SyncPeers::Events events;
  events.address = [this](const ServerPeer& server) { OnAddress(server); };
  events.transfer_done = [this](bool failed, const std::string& why) { OnTransferDone(failed, why); };
  setup_.peers->Start(std::move(events));
  opened_ms_ = last_announce_ms_ = setup_.clock->MonotonicMs();
  show();
  raise();
  if (setup_.run_timer) timer_->start();
}

void SongListSync::OnAddress(const ServerPeer& server) {
  AssertInGuiThread();
  // Only a kiosk that finds its server by discovery takes the address, and
  // only the first answer: the server that gave it is the one server.
  if (finished() || setup_.glo.settings.AUTOIP != 1) return;
  if (!Clip(setup_.glo.settings.SERVERADDRESS).empty()) return;
  setup_.glo.settings.SERVERADDRESS = CutText(server.address, kServerAddressWidth);
  setup_.peers->UseServer(server);
  if (setup_.run_timer && step_ == SyncStep::kLinking) timer_->start();
}

void SongListSync::Tick() {
  AssertInGuiThread();
  const KioskSettings& s = setup_.glo.settings;
  const SyncAction action = TimerAction(step_, !Clip(s.SERVERADDRESS).empty(), s.AUTOIP == 1);
  const std::int64_t now = setup_.clock->MonotonicMs();
  // The questions to the server and the idle check go at most once a second.
  auto due = [now](std::int64_t& last) {
    if (last >= 0 && now - last < kRetryMs) return false;
    last = now;
    return true;
  };
  switch (action) {
    case SyncAction::kNone:
      break;
    case SyncAction::kAskForServer:
      if (now - last_announce_ms_ >= kWaitNoticeMs) {
        last_announce_ms_ = now;
        Say("no request server has answered on the peer link (\"GetIPService\") in " +
            std::to_string((now - opened_ms_) / 1000) +
            " s; announcing the kiosk again and asking where the server is");
        setup_.peers->Announce();
      }
      if (due(last_address_ask_ms_)) setup_.peers->AskForServer();
      break;
    case SyncAction::kAskCount:
      if (due(last_count_ask_ms_)) AskCount();
      break;
    case SyncAction::kCompare:
      Compare();
      break;
    case SyncAction::kCheckIdle:
      // The transfer's own time-out: a server that went silent ends it.
      if (due(last_idle_check_ms_)) setup_.peers->CheckIdle();
      break;
  }
}

void SongListSync::AskCount() {
  HttpCallOptions options;
  options.connect_timeout_ms = 3000;
  options.reply_cap = 16384;
  options.marker = kSongCountMarker;
  options.missing_marker_status = kHttpNoMarker;
  step_ = SyncStep::kCounting;
  const std::string url = std::string(Clip(setup_.glo.settings.SERVERADDRESS)) + kSongCountPath;
  setup_.http.Start(url, options, this, [this](const HttpResult& result) {
    if (step_ != SyncStep::kCounting) return;  // cancelled meanwhile
    const std::optional<std::int64_t> count =
        result.status == kHttpOk ? ParseSongCount(result.reply) : std::nullopt;
    if (!count) {
      step_ = SyncStep::kLinking;  // asked again at a later timer event
      const std::int64_t now = setup_.clock->MonotonicMs();
      if (last_count_notice_ms_ < 0 || now - last_count_notice_ms_ >= kWaitNoticeMs) {
        last_count_notice_ms_ = now;
        const std::string why = !result.error.empty()  ? result.error
                                : result.http_code != 0 ? "the reply holds no song count"
                                                        : "no reply";
        Say("waiting for the song count from " + std::string(Clip(setup_.glo.settings.SERVERADDRESS)) +
            " (" + why + "); asking again");
      }
      return;
    }
    server_count_ = *count;
    step_ = SyncStep::kCounted;
  });
}

void SongListSync::Say(const std::string& line) {
  if (setup_.say) {
    setup_.say(line);
    return;
  }
  std::fprintf(stderr, "cantavel: %s\n", line.c_str());
}

void SongListSync::Compare() {
  cancel_->hide();
  prompt_->setText(kChecking);
  const std::filesystem::path copy = CopyPath();
  const std::int64_t server_count = server_count_;
  RunJob(SyncStep::kComparing, [this, copy, server_count]() -> std::function<void()> {
    // Counted through a read-only open: an open for writing would add the
    // layout's indexes to a copy written without them, rewriting a large
    // book at every start. Only a missing copy is made, empty.
    RecordFile file(data::kSongListLayout);
    std::error_code ec;
    const bool missing = !std::filesystem::exists(copy, ec) && !ec;
    Status s = missing ? file.Open(copy, Access::ReadWrite, Create::IfMissing)
                       : file.Open(copy, Access::ReadOnly);
    std::int64_t total = 0;
    if (s.ok()) s = file.Records(&total);
    file.Close();
    return [this, s, total, server_count] {
      if (!s.ok()) {
        TellError("ERROR:Unable to open Songlist Datafile: " + s.text());
        // The first screen comes, and the Connect item to try again.
        PostResetAndClose(true);
        return;
      }
      if (total == server_count) {
        LoadCopy(false);
      } else {
        StartDownload();
      }
    };
  });
}

void SongListSync::StartDownload() {
  std::error_code ec;
  std::filesystem::remove(TempPath(), ec);
  prompt_->setText(kDownloading);
  progress_->setValue(0);
  progress_->show();
  cancel_->show();
  step_ = SyncStep::kDownloading;
  last_idle_check_ms_ = setup_.clock->MonotonicMs();
  setup_.peers->Download(TempPath(), std::string(Clip(setup_.glo.settings.SERVERADDRESS)),
                         transfer_progress_.get());
}

void SongListSync::OnTransferDone(bool failed, const std::string& why) {
  AssertInGuiThread();
  if (step_ != SyncStep::kDownloading) return;
  if (failed) {
    // The copy stays as it was; the kiosk goes on with it.
    std::error_code ec;
    std::filesystem::remove(TempPath(), ec);
    TellError("ERROR: Unable to download the updated SongList datafile: " + why);
    LoadCopy(false);
    return;
  }
  prompt_->setText(kInitializing);
  LoadCopy(true);
}

void SongListSync::LoadCopy(bool install) {
  const std::filesystem::path copy = CopyPath();
  const std::filesystem::path temp = TempPath();
  const std::int64_t server_count = server_count_;
  const std::string pref_brands = setup_.glo.settings.PREFBRANDS;
  const std::int64_t include_vntq = setup_.glo.settings.INCLUDEVNTQ;
  const std::filesystem::path catalog = setup_.folder / setup_.glo.CATALOGFILE;
  progress_->show();
  if (install) cancel_->hide();
  RunJob(install ? SyncStep::kInstalling : SyncStep::kLoading, [=, this]() -> std::function<void()> {
    auto loaded = std::make_shared<Loaded>();
    if (install) {
      // Only a song book with as many songs as the server announced
      // replaces the copy, and in one step.
      RecordFile check(data::kSongListLayout);
      Status s = check.Open(temp, Access::ReadOnly);
      std::int64_t total = -1;
      if (s.ok()) s = check.Records(&total);
      check.Close();
      std::error_code ec;
      if (!s.ok()) {
        loaded->check_error = s.text();
      } else if (total != server_count) {
        loaded->check_error = "the download holds " + std::to_string(total) + " songs, the server announced " +
                              std::to_string(server_count);
      } else {
        std::filesystem::rename(temp, copy, ec);
        if (ec) loaded->replace_error = ec.message();
      }
      if (!loaded->check_error.empty()) std::filesystem::remove(temp, ec);
    }
    LoadSettings settings{pref_brands, include_vntq, catalog};
    LoadProgress progress;
    progress.step = [this](int percent) {
      PostToGui([this, percent] { progress_->setValue(percent); });
    };
    progress.prompt = [this](std::string_view text) {
      PostToGui([this, line = std::string(text)] {
        prompt_->setText(QString::fromUtf8(Cp1252ToUtf8(line)));
      });
    };
    loaded->open = LoadSongListFile(copy, settings, progress, &loaded->list);
    return [this, loaded] { OnLoaded(*loaded); };
  });
}

void SongListSync::OnLoaded(const Loaded& loaded) {
  if (!loaded.check_error.empty()) {
    TellError("ERROR: Unable to download the updated SongList datafile: " + loaded.check_error);
  }
  if (!loaded.replace_error.empty()) {
    TellError("ERROR: Unable to replace outdated SongList datafile:" + loaded.replace_error);
  }
  if (!loaded.open.ok()) {
    ShowOpenFailure(loaded.open.text());
    if (step_ != SyncStep::kInstalling) {
      // Opening the copy failed as it was (counts equal, or after a
      // cancelled or failed download): the window ends without a list, and
      // the first screen comes with the Connect item to try again.
      PostResetAndClose(true);
      return;
    }
    // After a good download the window stays with its timer stopped;
    // "Cancel" is the way out.
    step_ = SyncStep::kStalled;
    cancel_->show();
    timer_->stop();
    return;
  }
  PublishSongList(loaded.list);
  PostResetAndClose(false);
}

void SongListSync::CancelClicked() {
  AssertInGuiThread();
  const CancelQuestion question = QuestionFor(step_);
  if (question == CancelQuestion::kNone || asking_) return;
  // The question does not hold the window: the download or the linking
  // goes on while it is open, and an answer that comes after that step has
  // ended does nothing. A window that closes takes its question along.
  asking_ = true;
  OpenBox(this, KioskQuestion(question == CancelQuestion::kDownload ? kDownloadQuestion : kLinkQuestion),
          [this, question](int button) {
    asking_ = false;
    if (button != 1 || QuestionFor(step_) != question) return;
    if (question == CancelQuestion::kDownload) {
      setup_.peers->CancelDownload();
      std::error_code ec;
      std::filesystem::remove(TempPath(), ec);
      LoadCopy(false);
      return;
    }
    PostResetAndClose(true);
  });
}

void SongListSync::PostResetAndClose(bool cancelled) {
  if (finished()) return;
  step_ = SyncStep::kFinished;
  setup_.glo.LinkCancelled = cancelled ? 1 : 0;
  setup_.navigator.PostVerb(verb::kReset);
  timer_->stop();
  setup_.peers->Stop();
  hide();
  if (!cancelled && setup_.start_notice_listener) setup_.start_notice_listener();
  deleteLater();
}

void SongListSync::RunJob(SyncStep step, std::function<std::function<void()>()> job) {
  if (worker_.joinable()) worker_.join();
  step_ = step;
  worker_ = std::thread([this, job = std::move(job)] {
    std::function<void()> done = job();
    PostToGui(std::move(done));
  });
}

void SongListSync::PostToGui(std::function<void()> task) {
  // The owner loop makes the task's object and event before it marks the
  // hand-over, so the GUI thread sees the task whole. A task still queued
  // when the window has gone finds the flag cleared and is dropped.
  QtOwnerLoop().RunOnOwner([alive = alive_, task = std::move(task)] {
    if (*alive) task();
  });
}

}  // namespace quillmar::kiosk
