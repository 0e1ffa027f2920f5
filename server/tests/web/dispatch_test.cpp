/*
 * Checks how a request target reaches a page: the reduction of a target to its lower-case last
 * segment, the order of the page and part tables, which page and status each target gets, and how
 * part tags inside a static template are filled.
 */
#include "server/web/dispatch.h"

#include <fstream>

#include "server/pages/page_table.h"
#include "server/tests/web/web_fixture.h"

namespace quillmar::server {
namespace {

using DispatchTest = testing::WebFixture;

// The query is cut before the last '/' is sought, so "next=a/b.htm" does not count; backslashes
// separate segments too, and a target ending in '/' comes back unchanged.
TEST(ReduceRequestName, LastSegmentWithoutQueryInLowerCase) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"/INDEX.HTM", "index.htm"},
      {"/sub/dir/Search.htm", "search.htm"},
      {"/index.htm?x=1", "index.htm"},
      {"/index.htm?next=a/b.htm", "index.htm"},
      {"\\win\\path\\Login.html", "login.html"},
      {"/PageHeader", "pageheader"},
      {"/images/", "/images/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReduceRequestName(c.in), c.out) << c.in;
}

// The tables are compared as ordered lists, so reordering rows fails here even if lookups by name
// still work.
TEST(DispatchTables, NamesInTheirOrder) {
  std::vector<std::pair<std::string_view, std::string_view>> pages;
  for (const auto& row : ServerPageTable().pages) pages.emplace_back(row.procedure_name, row.file_name);
  EXPECT_EQ(pages, (std::vector<std::pair<std::string_view, std::string_view>>{
                       {"requestpage", "request.htm"},
                       {"gethistory", "gethistory.html"},
                       {"checkuser", "checkusername.html"},
                       {"rightpane", "request2.htm"},
                       {"processrequest", "postrequest.htm"},
                       {"adduser", "adduser.html"},
                       {"historypage", "history.htm"},
                       {"resultspage", "search.htm"},
                       {"framepage", "index2.htm"},
                       {"processlogin", "login.html"},
                       {"pageheader", "pageheader"},
                       {"indexpage", "index.htm"},
                       {"leftpane", "search2.htm"},
                   }));
  std::vector<std::string_view> parts;
  for (const auto& row : ServerPageTable().parts) parts.push_back(row.part_name);
  EXPECT_EQ(parts, (std::vector<std::string_view>{
                       "sourcetest", "getrequest", "processadduser", "indexbody", "pagefootertag",
                       "pageheadertag", "loginrequest", "historybody", "requestbody",
                       "processcheckuser", "processhistory", "resultsbody", "postrequest"}));
}

// An empty page means no procedure ran: a web-folder file is served with 200, a missing one gets
// 404, and an encoded "../" is refused with 400.
TEST_F(DispatchTest, RequestNamesReachTheirPages) {
  struct Case {
    std::string target;
    std::string page;  // "" when no page runs
    std::string status;
  } cases[] = {
      {"/INDEX.HTM", "IndexPage", "200"},
      {"/index.htm", "IndexPage", "200"},
      {"/IndexPage", "IndexPage", "200"},
      {"/index.htm?x=1", "IndexPage", "200"},
      {"/", "IndexPage", "200"},
      {"/PageHeader", "PageHeader", "200"},
      {"/sub/search.htm", "ResultsPage", "200"},
      {"/POSTREQUEST.HTM?Name=A", "ProcessRequest", "200"},
      {"/processrequest", "ProcessRequest", "200"},
      {"/checkusername.html", "CheckUser", "200"},
      {"/search2.htm", "LeftPane", "200"},
      {"/images/close.png", "", "200"},
      {"/images/nothing.gif", "", "404"},
      {"/..%2f..%2fetc%2fpasswd", "", "400"},
  };
  for (const auto& c : cases) {
    std::string reply = Run(Get(c.target));
    EXPECT_EQ(last_parent_page_, c.page) << c.target;
    EXPECT_EQ(reply.substr(9, 3), c.status) << c.target;
  }
}

TEST_F(DispatchTest, PartTagsOfStaticTemplatesRunTheirParts) {
  std::filesystem::create_directories(dir_ / "web");
  // The tag names its part in capitals while the part table holds "pageheadertag"; the header part
  // fills its tag and the unknown one becomes nothing.
  std::ofstream(dir_ / "web" / "t.htm") << "A<!-- Net:PAGEHEADERTAG -->B<!-- Net:NoSuchPart -->C";
  // Points the web folder at the temporary directory so /t.htm is read from there.
  site_.server().site().web_folder_path = (dir_ / "web").string();
  std::string body = Body(Run(Get("/t.htm")));
  EXPECT_EQ(body.substr(0, 1), "A");
  EXPECT_NE(body.find("<div id=\"oPageHeaderTag2\""), std::string::npos);
  EXPECT_EQ(body.substr(body.size() - 2), "BC") << "an unknown part leaves nothing";
}

}  // namespace
}  // namespace quillmar::server
