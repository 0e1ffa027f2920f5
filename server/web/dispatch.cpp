#include "server/web/dispatch.h"

#include "platform/text.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

constexpr PageRow kPages[] = {
    {"requestpage", "request.htm", RequestPage},
    {"gethistory", "gethistory.html", GetHistory},
    {"checkuser", "checkusername.html", CheckUser},
    {"rightpane", "request2.htm", RightPane},
    {"processrequest", "postrequest.htm", ProcessRequest},
    {"adduser", "adduser.html", AddUser},
    {"historypage", "history.htm", HistoryPage},
    {"resultspage", "search.htm", ResultsPage},
    {"framepage", "index2.htm", FramePage},
    {"processlogin", "login.html", ProcessLogin},
    {"pageheader", "pageheader", PageHeader},
    {"indexpage", "index.htm", IndexPage},
    {"leftpane", "search2.htm", LeftPane},
};

constexpr PartRow kParts[] = {
    {"sourcetest", SourceTest},
    {"getrequest", GetRequest},
    {"processadduser", ProcessAddUser},
    {"indexbody", IndexBody},
    {"pagefootertag", PageFooterTag},
    {"pageheadertag", PageHeaderTag},
    {"loginrequest", LoginRequest},
    {"historybody", HistoryBody},
    {"requestbody", RequestBody},
    {"processcheckuser", ProcessCheckUser},
    {"processhistory", ProcessHistory},
    {"resultsbody", ResultsBody},
    {"postrequest", PostRequest},
};

}  // namespace

std::span<const PageRow> DispatchPageTable() { return kPages; }
std::span<const PartRow> DispatchPartTable() { return kParts; }

std::string ReduceRequestName(std::string_view name) {
  std::string lower = Lower(name);
  // The query goes first: a "/" inside it must not pick the segment.
  std::string_view path = std::string_view(lower).substr(0, lower.find('?'));
  std::size_t sep = path.find_last_of("\\/");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (last.empty()) return lower;
  return std::string(last);
}

bool DispatchPage(Worker& worker, std::string_view name) {
  std::string reduced(Clip(ReduceRequestName(name)));
  bool handled = false;
  for (const PageRow& row : kPages) {
    if (reduced == row.procedure_name || reduced == row.file_name) {
      row.page(worker);
      handled = true;
    }
  }
  return handled;
}

bool RunPart(Worker& worker, std::string_view name) {
  std::string lower = Lower(name);
  for (const PartRow& row : kParts) {
    if (lower == row.part_name) {
      row.part(worker);
      return true;
    }
  }
  return false;
}

}  // namespace quillmar::server
