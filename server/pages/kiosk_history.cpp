// "gethistory.html": a performer's past songs for the kiosk.
#include <string>

#include "platform/text.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"
#include "server/pages/past_songs.h"

namespace quillmar::server {

void GetHistory(Worker& w) {
  RunPage(w, {.procedure_name = "GetHistory", .part_name = "ProcessHistory", .head_lines = {}});
}

void ProcessHistory(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  auto& history = data::Files().History;
  Status s = w.FileOpen(history, Access::ReadOnly);

  // The name keeps its "+" signs: the kiosk sends the name's blanks as
  // they are here.
  char name_field[80];
  ReadField(w, "Name", name_field);
  std::string name(Trim(std::string_view(name_field, sizeof name_field)));
  // The name key leaves out records without a name, so an empty name has
  // no history.
  if (s.ok() && !name.empty()) {
    std::size_t count = 0;
    s = WalkPastSongs(history, name, "kName", [&](const data::HistoryRecord& rec, const songlist::SongEntry&) {
      std::string item = "[" + std::to_string(rec.SONGNUMBER) + "][" + std::to_string(rec.KEYCHANGE) + "]";
      count += item.size();
      if (count > OutputBuffer::kSize) {
        Flush(w, out);
        count = item.size();
      }
      out.Add(item);
      return true;
    });
  }
  if (!s.ok() && !s.Is(FileError::kNoRecord)) w.Log("ERROR: History not read: " + s.text());
  w.FileClose(history);
  Flush(w, out);
}

}  // namespace quillmar::server
