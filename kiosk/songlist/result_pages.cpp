/*
 * Paging and arrow-key moves over the rows of the result; each move changes only page_ and reports
 * whether it happened.
 */
#include "kiosk/songlist/result_pages.h"

#include <algorithm>

namespace quillmar::kiosk {

int ResultPages::rows() const {
  // A page past the known entries shows no rows; with 25 entries, page 3 starts at 20 and shows 5.
  if (first() >= count_) return 0;
  return static_cast<int>(std::min<std::size_t>(kRows, count_ - first()));
}

bool ResultPages::Previous() {
  if (!previous_enabled()) return false;
  --page_;
  return true;
}

bool ResultPages::Next() {
  if (!next_enabled()) return false;
  ++page_;
  return true;
}

bool ResultPages::Home() {
  if (!previous_enabled()) return false;
  page_ = 1;
  return true;
}

bool ResultPages::End() {
  if (!next_enabled()) return false;
  page_ = last_page();
  return true;
}

std::optional<int> ResultPages::Up(std::optional<int> row) {
  if (rows() == 0) return std::nullopt;
  if (!row) return 0;
  if (*row > 0) return *row - 1;
  if (!Previous()) return std::nullopt;
  // Pages before the current one are full, so the previous page's last row is kRows - 1.
  return kRows - 1;
}

std::optional<int> ResultPages::Down(std::optional<int> row) {
  if (rows() == 0) return std::nullopt;
  if (!row) return 0;
  if (*row + 1 < rows()) return *row + 1;
  if (*row + 1 < kRows) return std::nullopt;  // the last row of a page that is not full
  if (!Next()) return std::nullopt;
  return 0;
}

}  // namespace quillmar::kiosk
