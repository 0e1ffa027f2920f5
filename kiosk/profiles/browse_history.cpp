/*
 * Shows the logged-in performer's history as a paged list once the server answers. Opening stores
 * search defaults in the globals and starts the fetch behind a wait box. Answered then either
 * shows a message screen that hands the kiosk back, or fills rows_ through BuildHistoryList and
 * reveals the list. Choosing a row writes the song and its key change into the globals, and Next
 * passes them on to the request screen with FROMHISTORY set. loading_ stays true until a list
 * arrives, and Next, Resort and the tick do nothing while it is set.
 */
#include "kiosk/profiles/browse_history.h"

#include "kiosk/screens/message_screen.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {

BrowseHistory::BrowseHistory(ScreenContext& ctx, QWidget* parent)
    : ResultListScreen(ctx, std::string(screen::kBrowseHistory), true, parent), songs_(CurrentSongList()) {
  list_window_ = ListWindow();
  // Hidden until Answered has a list, so nothing can be paged or touched over the wait box.
  ShowList(false);
}

void BrowseHistory::ShowList(bool shown) {
  // Hiding also hides the page buttons; showing leaves them as they are.
  for (QWidget* w : list_window_) w->setVisible(shown);
  if (!shown) {
    up_->hide();
    down_->hide();
  }
}

void BrowseHistory::OnOpen() {
  KioskGlobals& g = glo();
  g.SEARCHBY = "All";
  g.HISTORYPITCH = 0;
  // Cleared here and set to 1 only by Next; HISTORYPITCH is set when a row is taken.
  g.FROMHISTORY = 0;
  wait_ = new WaitBox(this, "One moment while your History is retrieved...", "");
  ctx().http.Start(HistoryUrl(g.settings.SERVERADDRESS, g.SINGERNAME), HistoryOptions(), this,
                   [this](const HttpResult& result) { Answered(result); });
}

void BrowseHistory::Answered(const HttpResult& result) {
  AssertInGuiThread();
  delete wait_;
  wait_ = nullptr;
  HistoryReply reply = ReadHistoryReply(result);
  switch (reply.kind) {
    case HistoryReply::Kind::Failed:
      ShowMessageScreen(std::string(kHistoryFailedText) + "\n" + reply.error.substr(0, 40) + "\nOne moment please....",
                        4, [this] { Leave(); });
      return;
    case HistoryReply::Kind::NoHistory:
      ShowMessageScreen(std::string(kNoHistoryText) +
                            "\nOne moment please....\nREMINDER: In most cases, a selection MUST actually be "
                            "performed onstage before it is added to your History.",
                        4, [this] { Leave(); });
      if (message()) message()->setObjectName("NOHISTORYWINDOW");
      return;
    case HistoryReply::Kind::List:
      break;
  }
  history_ = std::move(reply.entries);
  loading_ = false;
  ShowList(true);
  BuildHistoryList();
}

void BrowseHistory::Leave() {
  // With LOGINACTIVATED at 1 the kiosk goes to the start screen; any other value resets it.
  HandOver(glo().settings.LOGINACTIVATED == 1 ? verb::kDoStartScreen : verb::kReset);
}

void BrowseHistory::BuildHistoryList() {
  AssertInGuiThread();
  rows_ = kiosk::BuildHistoryList(*songs_, history_, letter_, artist_order_);
  pages_ = ResultPages(rows_.size());
  FillPage();
  ClearChoice();
}

void BrowseHistory::FillRow(int row, std::size_t index) {
  const HistoryRow& h = rows_[index];
  list_->setItem(row, 0, new QTableWidgetItem(Display(h.title)));
  list_->setItem(row, 1, new QTableWidgetItem(Display(h.artist)));
  auto* brand = new QTableWidgetItem(Display(h.brand));
  brand->setTextAlignment(Qt::AlignCenter);
  list_->setItem(row, 2, brand);
}

void BrowseHistory::ClearChoice() {
  ResultListScreen::ClearChoice();
  // Dropping the choice also drops its key change, so a later choice never inherits the pitch of
  // an earlier one.
  glo().HISTORYPITCH = 0;
}

std::string BrowseHistory::TakeRow(std::size_t index) {
  KioskGlobals& g = glo();
  const HistoryRow& h = rows_[index];
  // Always a song of the book (never a locked selection), whatever was
  // chosen before.
  g.song = ChosenSong::Book(h.song_number, h.title, h.artist);
  g.HISTORYPITCH = h.key_change;
  return h.title + " by " + h.artist;
}

void BrowseHistory::Next() {
  if (loading_ || !row_) return;
  // Without a chosen row, or while the history is still loading, NEXT does nothing.
  glo().FROMHISTORY = 1;
  HandOver(verb::kRequest);
}

void BrowseHistory::Back() { Leave(); }

void BrowseHistory::Resort() {
  if (loading_) return;
  ToggleOrder();
  // The letter stays: it now picks by the first letter of the new order.
  BuildHistoryList();
}

void BrowseHistory::OnTick() {
  if (!loading_) TickChoice(row_.has_value());
}

void RegisterHistoryScreen(ScreenTable& table) {
  table.Register(screen::kBrowseHistory,
                 [](ScreenContext& ctx, QWidget* parent) { return new BrowseHistory(ctx, parent); });
}

}  // namespace quillmar::kiosk
