#include "kiosk/profiles/performer_names.h"

#include <algorithm>

#include "kiosk/songlist/song_list.h"
#include "platform/text.h"

namespace quillmar::kiosk {

std::string PerformerNamesUrl(std::string_view server) {
  return std::string(Clip(server)) + "/checkusername.html?Action=GetNames";
}

HttpCallOptions PerformerNamesOptions() {
  HttpCallOptions o;
  o.connect_timeout_ms = 3000;
  // A long list arrives in many pieces; the whole call is still bounded.
  o.total_timeout_ms = 30000;
  // About 100 000 accounts of 80-character names.
  o.reply_cap = 8u << 20;
  return o;
}

std::vector<PerformerName> ParsePerformerNames(std::string_view reply) {
  std::vector<PerformerName> names;
  std::size_t p = 0;
  for (;;) {
    std::size_t open = reply.find('[', p);
    if (open == std::string_view::npos) break;
    std::size_t close = reply.find(']', open + 1);
    if (close == std::string_view::npos) break;
    std::string name(reply.substr(open + 1, std::min(close - open - 1, kStageNameWidth)));
    // The server sends a "]" inside a name as "^".
    std::replace(name.begin(), name.end(), '^', ']');
    std::string upper = Upper(name);
    names.push_back({std::move(name), std::move(upper)});
    p = close + 1;
  }
  std::stable_sort(names.begin(), names.end(), [](const PerformerName& a, const PerformerName& b) {
    return ComparePadded(a.upper, b.upper) < 0;
  });
  return names;
}

PerformerNames ReadPerformerNames(const HttpResult& result) {
  PerformerNames out;
  // A server that answers with an error page has not given the list.
  if (result.status == kHttpFailed || (result.http_code != 0 && result.http_code != 200)) {
    out.status = kHttpFailed;
    return out;
  }
  if (result.reply.find('[') == std::string::npos || result.reply.find(']') == std::string::npos) {
    out.status = kHttpNoMarker;
    return out;
  }
  out.status = kHttpOk;
  out.names = ParsePerformerNames(result.reply);
  return out;
}

void NamePages::FindStartName(std::string_view start) {
  const std::vector<PerformerName>& names = *names_;
  std::string wanted = Upper(Clip(start));
  target_ = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::string_view(names[i].upper).substr(0, wanted.size()) == wanted) {
      target_ = i + 1;
      break;
    }
  }
  if (target_ == 0 && !wanted.empty()) target_ = names.size();
}

bool NamePages::ShowPage(bool down) {
  const auto count = static_cast<long>(names_->size());
  if (target_ != 0) {
    page_ = static_cast<int>((target_ - 1) / kRows) - 1;
    target_ = 0;
    last_page_ = false;
  }
  if (!down) {
    if (page_ == 0) return false;
    page_ = std::max(page_ - 1, 0);
    last_page_ = false;
    Fill();
    return true;
  }
  // The page on show already reaches the end: Down leaves the page number
  // as it is, so that Up then shows the page before it.
  if (last_page_) return false;
  ++page_;
  if (static_cast<long>(page_) * kRows > count) page_ = static_cast<int>(count / kRows);
  Fill();
  last_page_ = static_cast<long>(page_) * kRows + kRows >= count;
  return true;
}

std::size_t NamePages::first() const { return static_cast<std::size_t>(std::max(page_, 0)) * kRows; }

void NamePages::Fill() {
  const std::size_t count = names_->size();
  const std::size_t from = first();
  rows_ = from >= count ? 0 : static_cast<int>(std::min<std::size_t>(kRows, count - from));
}

}  // namespace quillmar::kiosk
