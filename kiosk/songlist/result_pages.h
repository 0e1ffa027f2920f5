// The pages of the song browser: ten rows a page over the search result,
// with the paging controls and keys. No window; the browser shows what
// this says.
#pragma once

#include <cstddef>
#include <optional>

namespace quillmar::kiosk {

class ResultPages {
 public:
  static constexpr int kRows = 10;
  // The entries a list looks up before it shows its first page: two pages
  // (the rest when the performer pages past them).
  static constexpr std::size_t kFirstEntries = 2 * kRows;

  // `count` entries; with `more`, entries past them exist that are not
  // known yet: the screen makes them known (Known()) before a page past
  // the known ones is shown or the last page is asked for.
  explicit ResultPages(std::size_t count = 0, bool more = false) : count_(count), more_(more) {}

  // The entries known.
  std::size_t count() const { return count_; }
  // Whether every entry is known.
  bool whole() const { return !more_; }
  // Every entry is known now: `count` of them. The page stays.
  void Known(std::size_t count) {
    count_ = count;
    more_ = false;
  }
  // Whether showing `page` needs entries not known yet.
  bool Needs(int page) const { return more_ && static_cast<std::size_t>(page) * kRows > count_; }
  int page() const { return page_; }  // 1-based
  // The last page that holds entries (1 for an empty result).
  int last_page() const { return count_ == 0 ? 1 : static_cast<int>((count_ + kRows - 1) / kRows); }
  // Index of the page's first entry, and how many rows it shows.
  std::size_t first() const { return static_cast<std::size_t>(page_ - 1) * kRows; }
  int rows() const;

  // The previous-page controls (and Page Up, Home) work while this holds.
  bool previous_enabled() const { return page_ > 1; }
  // The next-page controls (and Page Down, End) work while this holds.
  bool next_enabled() const { return more_ || static_cast<std::size_t>(page_) * kRows < count_; }

  // Each gives false and changes nothing when its control is disabled;
  // End() needs every entry known.
  bool Previous();
  bool Next();
  bool Home();
  bool End();

  // The arrow keys over the rows: `row` is the highlighted row (0-based,
  // nothing for none); the result is the row to choose (the page may have
  // changed), or nothing when the key does nothing.
  std::optional<int> Up(std::optional<int> row);
  std::optional<int> Down(std::optional<int> row);

 private:
  std::size_t count_;
  bool more_;
  int page_ = 1;
};

}  // namespace quillmar::kiosk
