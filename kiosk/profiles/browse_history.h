// The history screen: the songs the logged-in performer has sung, joined to
// the kiosk's song list, ten a page, by title or artist, with a first-letter
// bar; the chosen song goes to the request confirmation with the key change
// it was sung in.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <optional>
#include <vector>

#include "kiosk/profiles/history_list.h"
#include "kiosk/screens/blinker.h"
#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"
#include "kiosk/songlist/result_pages.h"

namespace quillmar::kiosk {

void RegisterHistoryScreen(ScreenTable& table);

inline constexpr const char* kHistoryFailedText = "Sorry, unable to access History at this time. ";
inline constexpr const char* kNoHistoryText = "No Prior History Found.";

// GUI thread only.
class BrowseHistory : public PerformerScreen {
  Q_OBJECT

 public:
  BrowseHistory(ScreenContext& ctx, QWidget* parent);

  // Rebuilds the list for the current letter and order and shows page 1
  // with nothing chosen.
  void BuildHistoryList();
  void NextPage();
  void PreviousPage();
  void FirstPage();
  void LastPage();
  // Chooses row `row` (0-based) of the page shown.
  void ChooseRow(int row);
  void Next();
  void Back();
  // The letter bar: ' ' for A-Z (no filter).
  void ChooseLetter(char letter);
  void Resort();

  // For tests.
  bool loading() const { return loading_; }
  const std::vector<HistoryEntry>& history() const { return history_; }
  const std::vector<HistoryRow>& rows() const { return rows_; }
  const ResultPages& pages() const { return pages_; }
  QTableWidget* list() const { return list_; }
  NavBar* nav() const { return nav_; }
  QLabel* prompt() const { return prompt_; }
  QLabel* selection() const { return selection_; }
  QPushButton* resort_button() const { return resort_; }
  QWidget* next_page_control() const { return down_; }
  QWidget* previous_page_control() const { return up_; }
  char letter() const { return letter_; }
  bool artist_order() const { return artist_order_; }

 protected:
  void OnOpen() override;
  void OnTick() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Answered(const HttpResult& result);
  void Leave();
  void FillPage();
  void ClearChoice();
  void ShowPageControls();
  void ShowList(bool shown);

  std::shared_ptr<const KioskSongList> songs_;
  std::vector<HistoryEntry> history_;
  std::vector<HistoryRow> rows_;
  ResultPages pages_;
  std::optional<int> row_;
  char letter_ = ' ';
  bool artist_order_ = false;
  bool loading_ = true;

  std::vector<QWidget*> list_window_;  // what shows once the history is in
  QTableWidget* list_;
  NavBar* nav_;
  QLabel* prompt_;
  QLabel* selection_;
  QLabel* heading_;  // "You've Selected..."
  QPushButton* resort_;
  QPushButton* up_;
  QPushButton* down_;
  std::vector<QPushButton*> letters_;  // A-Z first, then A to Z
  QWidget* wait_ = nullptr;
  Blinker blink_{5, 1};
};

}  // namespace quillmar::kiosk
