/*
 * Builds the constant tables the dispatcher searches. Each page row pairs a request name and file
 * name with its page procedure, and each part row pairs a part name with its procedure.
 */
#include "server/pages/page_table.h"

#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

// Only "postrequest.htm" is marked as intake.
constexpr PageRow kPages[] = {
    {"requestpage", "request.htm", RequestPage},
    {"gethistory", "gethistory.html", GetHistory},
    {"checkuser", "checkusername.html", CheckUser},
    {"rightpane", "request2.htm", RightPane},
    {"processrequest", "postrequest.htm", ProcessRequest, /*intake=*/true},
    {"adduser", "adduser.html", AddUser},
    {"historypage", "history.htm", HistoryPage},
    {"resultspage", "search.htm", ResultsPage},
    {"framepage", "index2.htm", FramePage},
    {"processlogin", "login.html", ProcessLogin},
    {"pageheader", "pageheader", PageHeader},
    {"indexpage", "index.htm", IndexPage},
    {"leftpane", "search2.htm", LeftPane},
};

// Each name is the lower-case form of a part_name passed to RunPage; for example, ProcessLogin's
// "LoginRequest" appears here as "loginrequest".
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

constexpr PageTable kTable{kPages, kParts};

}  // namespace

// A reference to a static constant table, valid for the whole program.
const PageTable& ServerPageTable() { return kTable; }

}  // namespace quillmar::server
