// Pages and parts still waiting for their own files. Each stub answers in
// the shared page frame with a part that writes nothing, so every request
// name of the page table already reaches a page. Replacing one: move the
// procedure into a file of its own under server/pages/ and delete it here.
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {

void RequestPage(Worker& w) { RunPage(w, {.procedure_name = "RequestPage", .part_name = "RequestBody", .head_lines = {}}); }
void GetHistory(Worker& w) { RunPage(w, {.procedure_name = "GetHistory", .part_name = "ProcessHistory", .head_lines = {}}); }
void CheckUser(Worker& w) { RunPage(w, {.procedure_name = "CheckUser", .part_name = "ProcessCheckUser", .head_lines = {}}); }
void AddUser(Worker& w) { RunPage(w, {.procedure_name = "AddUser", .part_name = "ProcessAddUser", .head_lines = {}}); }
void HistoryPage(Worker& w) { RunPage(w, {.procedure_name = "HistoryPage", .part_name = "HistoryBody", .head_lines = {}}); }
void ProcessLogin(Worker& w) { RunPage(w, {.procedure_name = "ProcessLogin", .part_name = "LoginRequest", .head_lines = {}}); }
void IndexPage(Worker& w) { RunPage(w, {.procedure_name = "IndexPage", .part_name = "IndexBody", .head_lines = {}}); }

void ProcessAddUser(Worker&) {}
void IndexBody(Worker&) {}
void LoginRequest(Worker&) {}
void HistoryBody(Worker&) {}
void RequestBody(Worker&) {}
void ProcessCheckUser(Worker&) {}
void ProcessHistory(Worker&) {}

}  // namespace quillmar::server
