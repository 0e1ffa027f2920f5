// The song list screen: the songs that SearchSongs finds, ten a page, with
// paging, a first-letter bar, re-sorting by title or artist, the choice of
// one song, and the notice shown before a locked catalog selection.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <optional>
#include <vector>

#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"
#include "kiosk/songlist/result_pages.h"
#include "kiosk/songlist/song_search.h"

namespace quillmar::kiosk {

void RegisterSongBrowser(ScreenTable& table);

class SongBrowser : public PerformerScreen {
  Q_OBJECT

 public:
  SongBrowser(ScreenContext& ctx, QWidget* parent);

  // SearchSongs over the snapshot the screen took when it opened, for the
  // current letter and order; shows page 1.
  void SearchSongs();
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

  const SearchOutcome& results() const { return results_; }
  const ResultPages& pages() const { return pages_; }
  QTableWidget* list() const { return list_; }
  NavBar* nav() const { return nav_; }
  QLabel* selection() const { return selection_; }
  QPushButton* resort_button() const { return resort_; }
  QWidget* next_page_control() const { return down_; }
  QWidget* previous_page_control() const { return up_; }
  // The locked-selection notice while it shows.
  QWidget* notice() const { return notice_; }
  void AnswerNotice(bool ok);
  char letter() const { return letter_; }
  bool artist_order() const { return artist_order_; }

 protected:
  void OnOpen() override;
  void OnTick() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FillPage();
  void ClearChoice();
  void ShowPageControls();

  std::shared_ptr<const KioskSongList> songs_;
  SearchOutcome results_;
  ResultPages pages_;
  std::optional<int> row_;
  char letter_ = ' ';
  bool artist_order_ = false;
  bool searched_once_ = false;

  QTableWidget* list_;
  NavBar* nav_;
  QLabel* prompt_;
  QLabel* selection_;
  QPushButton* resort_;
  QPushButton* up_;
  QPushButton* down_;
  std::vector<QPushButton*> letters_;  // A-Z first, then A to Z
  QWidget* notice_ = nullptr;
  Blinker blink_{5, 1};
};

}  // namespace quillmar::kiosk
