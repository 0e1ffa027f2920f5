// The past-performers picker: the stage names of the server's accounts,
// eight a page, with page buttons and a letter row; touching a name hands
// it back to the login screen that opened the picker.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "kiosk/profiles/performer_names.h"
#include "kiosk/profiles/profile_screens.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/screen_context.h"

class QTimer;

namespace quillmar::kiosk {

// Shown while the names load, and the fixed inactivity line.
inline constexpr const char* kRetrievingNamesText = "Retrieving Past Performers from Server...";
inline constexpr const char* kPickerResetText = "Reset countdown initiated. Please make a selection!";

// Lies over the whole login screen that opened it, which keeps running
// under it. GUI thread only.
class PastPerformers : public QWidget {
  Q_OBJECT

 public:
  // `done` runs once, with the touched name, or with an empty text after
  // Cancel, inactivity or a failed fetch; then the picker deletes itself.
  // It does not run when the login screen closes first (the picker goes
  // with it).
  using Done = std::function<void(const std::string& name)>;

  // Fetches the names and shows the page of the first one that starts with
  // `start_text` (cut to 40).
  static PastPerformers* Open(ScreenContext& ctx, QWidget* login_screen, const std::string& start_text,
                              Done done);

  // One timer event (a tenth of a second).
  void Tick();
  void PageUp();
  void PageDown();
  void ChooseLetter(char letter);
  // Touches row `row` (0-based) of the page on show.
  void TouchRow(int row);
  void Cancel();

  // For tests.
  bool loading() const { return loading_; }
  bool ended() const { return ended_; }
  const std::vector<PerformerName>& names() const { return names_; }
  const NamePages& pages() const { return pages_; }
  QListWidget* list() const { return list_; }
  QLabel* reset_line() const { return reset_line_; }
  MessageScreen* message() const { return message_; }
  std::vector<std::string> RowsShown() const;

 private:
  PastPerformers(ScreenContext& ctx, QWidget* login_screen, std::string start_text, Done done);
  void Loaded(const HttpResult& result);
  void FillList();
  void Finish(const std::string& name);

  ScreenContext& ctx_;
  std::string start_;
  Done done_;
  std::vector<PerformerName> names_;
  NamePages pages_{&names_};
  bool loading_ = true;
  bool ended_ = false;
  bool reset_shown_ = false;

  QListWidget* list_;
  QPushButton* up_;
  QPushButton* down_;
  QPushButton* cancel_;
  QLabel* reset_line_;
  QWidget* wait_ = nullptr;
  QTimer* timer_ = nullptr;
  QPointer<MessageScreen> message_;
};

// The login screens' ways to the names: the touch login opens this picker,
// the keyboard login fills its list from the same fetch.
ProfileHooks PastPerformerHooks();

}  // namespace quillmar::kiosk
