// The song list screen: the songs that SearchSongs finds, ten a page, with
// paging, a first-letter bar, re-sorting by title or artist, the choice of
// one song, and the notice shown before a locked catalog selection.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "kiosk/screens/cover.h"
#include "kiosk/screens/result_list_screen.h"
#include "kiosk/screens/screen_table.h"
#include "kiosk/songlist/song_search.h"

namespace quillmar::kiosk {

void RegisterSongBrowser(ScreenTable& table);

// The operator's notice before a locked catalog selection ("ORVWINDOW"),
// with OK and Cancel, over the song list, which takes no key or touch
// while it shows. `answer` gets true for OK.
class LockedNotice : public Cover {
  Q_OBJECT

 public:
  LockedNotice(QWidget* screen, const QString& text, bool keyboard, std::function<void(bool ok)> answer);
};

class SongBrowser : public ResultListScreen {
  Q_OBJECT

 public:
  SongBrowser(ScreenContext& ctx, QWidget* parent);

  // SearchSongs over the snapshot the screen took when it opened, for the
  // current letter and order; shows page 1.
  void SearchSongs();
  void Next() override;
  void Back() override;
  void Resort() override;

  const SearchOutcome& results() const { return results_; }
  // The locked-selection notice while it shows.
  QWidget* notice() const { return notice_; }
  void AnswerNotice(bool ok);

 protected:
  void OnOpen() override;
  void OnTick() override;
  void Rebuild() override { SearchSongs(); }
  void ListRest() override;
  void FillRow(int row, std::size_t index) override;
  std::string TakeRow(std::size_t index) override;

 private:
  std::shared_ptr<const KioskSongList> songs_;
  // The last search, its texts kept here: the rest of its matches are
  // listed when the performer pages past the first ones.
  std::string by_, text_, excludes_;
  SearchQuery query_;
  SearchOutcome results_;
  bool searched_once_ = false;
  QWidget* notice_ = nullptr;
};

}  // namespace quillmar::kiosk
