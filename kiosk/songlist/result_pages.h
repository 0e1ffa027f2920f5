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

  explicit ResultPages(std::size_t count = 0) : count_(count) {}

  std::size_t count() const { return count_; }
  int page() const { return page_; }  // 1-based
  // The last page that holds entries (1 for an empty result).
  int last_page() const { return count_ == 0 ? 1 : static_cast<int>((count_ + kRows - 1) / kRows); }
  // Index of the page's first entry, and how many rows it shows.
  std::size_t first() const { return static_cast<std::size_t>(page_ - 1) * kRows; }
  int rows() const;

  // The previous-page controls (and Page Up, Home) work while this holds.
  bool previous_enabled() const { return page_ > 1; }
  // The next-page controls (and Page Down, End) work while this holds.
  bool next_enabled() const { return static_cast<std::size_t>(page_) * kRows < count_; }

  // Each gives false and changes nothing when its control is disabled.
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
  int page_ = 1;
};

}  // namespace quillmar::kiosk
