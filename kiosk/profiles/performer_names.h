// The stage names of the server's accounts (UserNameQueue) and the pages of
// eight that the past-performers picker shows of them. No window here: the
// picker and the keyboard login show what this says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/http/http_call.h"

namespace quillmar::kiosk {

// Shown when the names cannot be fetched.
inline constexpr const char* kNoServerText = "OOPS, unable to access Brevatine Server at this time.";
// Width of a stage name.
inline constexpr std::size_t kStageNameWidth = 80;

// One account's stage name: as the server sent it, with every "^" turned
// back into "]", and upper-cased (the list's order).
struct PerformerName {
  std::string name;
  std::string upper;
};

// "<server>/checkusername.html?Action=GetNames"
std::string PerformerNamesUrl(std::string_view server);
// 3 s to connect; the reply is read to its end, up to a cap far above any
// real list of accounts.
HttpCallOptions PerformerNamesOptions();

// The "[" name "]" items of a reply, in upper-case order (names that are
// equal in upper case keep the server's order). A name is taken as sent
// (blanks kept, nothing decoded, cut to 80); "[]" is an empty name; text
// outside brackets and an item without its "]" are left out.
std::vector<PerformerName> ParsePerformerNames(std::string_view reply);

// What the fetch gives: `status` 0 with the names, 1 when the server could
// not be reached or answered with an error, 2 when the reply holds no "["
// or no "]" (no names, and nothing to tell the performer).
struct PerformerNames {
  int status = kHttpFailed;
  std::vector<PerformerName> names;
};
PerformerNames ReadPerformerNames(const HttpResult& result);

// The picker's pages of eight over the names (pages counted from 0).
class NamePages {
 public:
  static constexpr int kRows = 8;

  explicit NamePages(const std::vector<PerformerName>* names) : names_(names) {}

  // Aims at the first name that starts with `start` (letter case ignored,
  // trailing blanks of `start` ignored): the first name for an empty text,
  // the last name when none starts with it.
  void FindStartName(std::string_view start);
  // A page move: Up shows the previous page (nothing on page 0); Down the
  // next one (nothing once the page on show reaches the end). After
  // FindStartName, Down shows the page that holds the aimed-at name.
  // Returns whether a page was filled.
  bool ShowPage(bool down);

  int page() const { return page_; }
  bool last_page() const { return last_page_; }
  // Indexes into the names of the rows on show (at most eight).
  std::size_t first() const;
  int rows() const { return rows_; }

 private:
  void Fill();

  const std::vector<PerformerName>* names_;
  std::size_t target_ = 0;  // 1-based; 0: none
  int page_ = -1;
  int rows_ = 0;
  bool last_page_ = false;
};

}  // namespace quillmar::kiosk
