// What the kiosk's two song lists share (the search result and the
// performer's history): ten songs a page in a table, the page buttons and
// paging keys, the first-letter bar, re-sorting by title or artist, the
// choice of one row with the blinking prompt until then, and the Next bar.
// Each list says what its rows are and what choosing one means.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kiosk/screens/blinker.h"
#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/songlist/result_pages.h"

namespace quillmar::kiosk {

// GUI thread only.
class ResultListScreen : public PerformerScreen {
  Q_OBJECT

 public:
  void NextPage();
  void PreviousPage();
  void FirstPage();
  void LastPage();
  // Chooses row `row` (0-based) of the page shown.
  void ChooseRow(int row);
  // The letter bar: ' ' for A-Z (no filter).
  void ChooseLetter(char letter);
  virtual void Next() = 0;
  virtual void Back() = 0;
  virtual void Resort() = 0;

  const ResultPages& pages() const { return pages_; }
  QTableWidget* list() const { return list_; }
  NavBar* nav() const { return nav_; }
  QLabel* prompt() const { return prompt_; }
  // The chosen song's group ("You've Selected..." over the song) and its
  // song line.
  QWidget* selected_group() const { return selected_; }
  QLabel* selection() const { return selection_; }
  QPushButton* resort_button() const { return resort_; }
  QWidget* next_page_control() const { return down_; }
  QWidget* previous_page_control() const { return up_; }
  char letter() const { return letter_; }
  bool artist_order() const { return artist_order_; }

 protected:
  // `brands`: whether the list shows its third column, the brand; without
  // it the title and artist take its room.
  ResultListScreen(ScreenContext& ctx, std::string name, bool brands, QWidget* parent);

  // Whether the list takes the performer's touches and keys now.
  virtual bool Ready() const { return true; }
  // Builds the rows again for the current letter and order (page 1).
  virtual void Rebuild() = 0;
  // Makes every entry of the result known when only its first ones are
  // (pages_ not whole): the pages past them and the last page need them.
  virtual void ListRest() {}
  // Writes row `row` of the table from entry `index` of the result.
  virtual void FillRow(int row, std::size_t index) = 0;
  // Makes entry `index` the chosen song; returns the text that shows it.
  virtual std::string TakeRow(std::size_t index) = 0;
  // Forgets the chosen song: the prompt again, Next unavailable.
  virtual void ClearChoice();

  // Fills the table with the page shown, nothing chosen in it.
  void FillPage();
  // Highlights `letter` on the bar instead of the current one.
  void SetLetter(char letter);
  // Switches between title and artist order; the button names the other.
  void ToggleOrder();
  void SetResortText(const char* text);
  // The timer's part: the Next bar's blink once a song is chosen, the
  // prompt's until then.
  void TickChoice(bool chosen);
  // The headings above the table, the table, the letter bar, the re-sort
  // button, the prompt and the Next bar: the list's window.
  std::vector<QWidget*> ListWindow() const;

  void keyPressEvent(QKeyEvent* event) override;

  ResultPages pages_;
  std::optional<int> row_;
  char letter_ = ' ';
  bool artist_order_ = false;

  std::vector<QWidget*> headings_;
  QTableWidget* list_;
  NavBar* nav_;
  QLabel* prompt_;
  QWidget* selected_;
  QLabel* selection_;
  QPushButton* resort_;
  QPushButton* up_;
  QPushButton* down_;
  std::vector<QPushButton*> letters_;  // A-Z first, then A to Z
  Blinker blink_{5, 1};

 private:
  void ShowPageControls();
  // Makes the entries of `page` known, the whole result for the last page.
  void Reach(int page);
};

}  // namespace quillmar::kiosk
