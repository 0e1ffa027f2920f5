// Every page and part procedure of the request server. Each takes the
// Worker of its request and writes its output through it (page_frame.h
// gives the pattern they follow); page_table.cpp says which request name
// and which part tag runs which.
#pragma once

namespace quillmar::server {

class Worker;

// Pages, in the order the page table tries them.
void RequestPage(Worker& w);     // "request.htm"
void GetHistory(Worker& w);      // "gethistory.html"
void CheckUser(Worker& w);       // "checkusername.html"
void RightPane(Worker& w);       // "request2.htm"
void ProcessRequest(Worker& w);  // "postrequest.htm"
void AddUser(Worker& w);         // "adduser.html"
void HistoryPage(Worker& w);     // "history.htm"
void ResultsPage(Worker& w);     // "search.htm"
void FramePage(Worker& w);       // "index2.htm"
void ProcessLogin(Worker& w);    // "login.html"
void PageHeader(Worker& w);      // "pageheader"
void IndexPage(Worker& w);       // "index.htm"
void LeftPane(Worker& w);        // "search2.htm"

// Parts, in the order the part table tries them.
void SourceTest(Worker& w);
void GetRequest(Worker& w);
void ProcessAddUser(Worker& w);
void IndexBody(Worker& w);
void PageFooterTag(Worker& w);
void PageHeaderTag(Worker& w);
void LoginRequest(Worker& w);
void HistoryBody(Worker& w);
void RequestBody(Worker& w);
void ProcessCheckUser(Worker& w);
void ProcessHistory(Worker& w);
void ResultsBody(Worker& w);
void PostRequest(Worker& w);

}  // namespace quillmar::server
