// "checkusername.html": whether a stage name is free, or every stage name.
#include <string>

#include "platform/text.h"
#include "server/pages/accounts.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

constexpr std::string_view kAvailable = "<table width=300><tr><td><strong><center>USER AVAILABLE</strong></table>\r\n";
constexpr std::string_view kNotAvailable =
    "<table width=300><tr><td><strong><center>USER NOT AVAILABLE</strong></table>\r\n";
// When the accounts cannot be read, saying "available" would let a kiosk
// go on to make a second account of a name that is taken; this line holds
// neither marker, which the kiosk takes as "not available".
constexpr std::string_view kNotChecked =
    "<table width=300><tr><td><strong><center>UNABLE TO CHECK USER</strong></table>\r\n";

// "<table width=300>" and the heading block without its first line.
std::string NameCheckHeader() {
  std::string_view heading = HeadingBlock();
  return "<table width=300>\r\n" + std::string(heading.substr(heading.find("\r\n") + 2));
}

// Every stage name in name order, "[" name "]" each, a "]" inside a name
// sent as "^". The list is written as it is (not HTML-escaped): the kiosk
// reads the names out of the raw text, and account creation refuses the
// characters that could break the list or the page.
void SendNameList(Worker& w, OutputBuffer& out, RecordFile& users) {
  Query query;
  query.order_key = "SingerKey";
  Status s = users.Set(query);
  std::size_t count = 0;
  data::UsersRecord rec;
  while (s.ok() && (s = users.Next(&rec)).ok()) {
    std::string name(FieldText(rec.SINGERNAME));
    std::size_t item_size = name.size() + 2;
    for (char& c : name) {
      if (c == ']') c = '^';
    }
    count += item_size;
    if (count > OutputBuffer::kSize) {
      Flush(w, out);
      count = item_size;
    }
    out.Add("[" + std::string(Trim(name)) + "]");
  }
  if (!s.Is(FileError::kNoRecord)) w.Log("ERROR: Stage names not listed: " + s.text());
}

}  // namespace

void CheckUser(Worker& w) {
  RunPage(w, {.procedure_name = "CheckUser", .part_name = "ProcessCheckUser", .head_lines = {}});
}

void ProcessCheckUser(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add(NameCheckHeader());
  Flush(w, out);
  auto& users = data::Files().Users;
  Status opened = w.FileOpen(users, Access::ReadOnly);
  if (!opened.ok()) w.Log("ERROR: Stage names not checked: " + opened.text());

  char name[80];
  char action[20];
  ReadField(w, "Name", name);
  ReadField(w, "Action", action);

  if (FieldText(action) != "GetNames") {
    PlusDecode(name);
    // A name that account creation refuses is as good as taken.
    if (!IsAcceptableStageName(FieldText(name))) {
      out.Add(kNotAvailable);
      w.FileClose(users);
      Flush(w, out);
      return;
    }
    Query query;
    query.where.push_back({"SINGERNAME", std::string(FieldText(name))});
    query.order_key = "SingerKey";
    Status s = opened.ok() ? users.file().Get(query, &users.record()) : opened;
    if (s.ok()) {
      out.Add(kNotAvailable);
    } else if (s.Is(FileError::kRecordNotFound)) {
      out.Add(kAvailable);
    } else {
      if (opened.ok()) w.Log("ERROR: Stage name not checked: " + s.text());
      out.Add(kNotChecked);
    }
    w.FileClose(users);
    Flush(w, out);
    return;
  }

  if (opened.ok()) SendNameList(w, out, users.file());
  Flush(w, out);
  w.FileClose(users);
}

}  // namespace quillmar::server
