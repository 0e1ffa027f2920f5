// The kiosk's frame: the one window of the whole run. It owns the menu and
// is the only place that starts performer screens: a screen hands over by
// posting a NavigateEvent with its verb, and the frame starts the screen
// the verb table names.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "kiosk/screens/screen_context.h"
#include "kiosk/screens/screen_table.h"

class QAction;

namespace quillmar::kiosk {

// The screen a verb starts (empty: none), for every verb but "Reset".
// "Confirm" on a physical keyboard walks the release and opt-in rule and
// may clear BACKTONAME, so the values are taken by reference.
std::string ScreenForVerb(std::string_view verb, KioskGlobals& glo);

// What the frame does beyond starting screens; the parts built elsewhere
// (secure kiosk mode, setup, about, the link to the server) plug in here.
struct FrameHooks {
  // Runs when the frame opens. The link to the server starts here and
  // posts "Reset" when the song list is ready; without one, "Reset" is
  // posted at once.
  std::function<void(Navigator&)> start_song_list_sync;
  std::function<void()> enter_secure_mode;   // the menu command, and "LoadMode" 1
  std::function<void()> leave_secure_mode;   // LeaveSecureModeEvent
  // The close box: false keeps the frame open (secure mode without the
  // administrator password). Not asked when the frame is made to close.
  std::function<bool()> may_close;
  std::function<void()> setup;               // modal setup window
  std::function<void()> about;               // modal about window
  std::function<void()> help;                // the help file
  // Every verb as it arrives, before the table is looked at (tests).
  std::function<void(const std::string&)> on_verb;
};

// GUI thread only, except the Navigator methods, which any thread may call.
class MainFrame : public QMainWindow, public Navigator {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Cantavel SongBook Search and Request Submission System ";
  static constexpr const char* kCloseQuestion = "Are you sure you wish to shutdown the Brevatine Client?";

  // `ctx.navigator` must be this frame (see MakeContext).
  MainFrame(KioskGlobals& glo, HttpRunner& http, std::function<std::int16_t()> idle_seconds,
            const ScreenTable& screens, FrameHooks hooks, bool run_timers = true);
  ~MainFrame() override;

  void PostVerb(std::string_view verb) override;
  void PostLeaveSecureMode() override;

  // The performer screen open now (null between screens).
  PerformerScreen* current_screen() const { return current_; }
  PerformerScreen* requests_closed_screen() const { return requests_closed_; }
  ScreenContext& context() { return ctx_; }
  QAction* connect_action() const { return connect_; }
  QAction* secure_mode_action() const { return secure_; }
  QWidget* stage() const { return stage_; }
  // Closes without the question (the session ends, a signal to stop).
  void ForceClose();
  // Brings the screen on show to the front with the keyboard focus (after
  // secure kiosk mode changed the frame), the requests-closed screen
  // staying in front of it while it shows.
  void RedisplayScreens();
  // The first screen showing now (start menu or profile question) draws
  // the logo setting again. The frame does it whenever the setup window
  // closes; a setup window may call it too.
  void ReloadLogo();

  // While the frame runs a modal window of its own (setup, about, the
  // administrator password, its own questions) the verbs and the requests
  // to leave secure kiosk mode wait, in the order posted, and are acted on
  // once the last hold ends. Screens go on meanwhile.
  class Hold {
   public:
    explicit Hold(MainFrame* frame) : frame_(frame) { ++frame_->holds_; }
    ~Hold() { frame_->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MainFrame* frame_;
  };
  // Runs `modal` (a modal window or question) with the verbs held.
  void RunHeld(const std::function<void()>& modal);
  bool holding() const { return holds_ > 0; }

 protected:
  void customEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // A verb, or (empty) a request to leave secure kiosk mode.
  struct Waiting {
    bool leave = false;
    std::string verb;
  };
  void Act(const Waiting& w);
  void Release();
  void HandleVerb(const std::string& verb);
  void HandleReset();
  void StartScreen(std::string_view name);
  bool ClosedScreenShowing() const;
  // Disables every screen under the requests-closed screen while it
  // shows, and enables them again once it has gone.
  void ShieldScreens();
  void KeepClosedScreenInFront();
  void BuildMenus();

  KioskGlobals& glo_;
  ScreenContext ctx_;
  const ScreenTable& screens_;
  FrameHooks hooks_;
  QWidget* stage_;
  QAction* secure_ = nullptr;
  QAction* connect_ = nullptr;
  QPointer<PerformerScreen> current_;
  // The last first screen (start menu or profile question) while it lives.
  QPointer<PerformerScreen> menu_screen_;
  QPointer<PerformerScreen> requests_closed_;
  bool opened_ = false;
  bool force_close_ = false;
  int holds_ = 0;
  bool replay_posted_ = false;
  std::deque<Waiting> waiting_;
};

}  // namespace quillmar::kiosk
