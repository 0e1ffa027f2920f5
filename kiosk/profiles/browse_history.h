// The history screen: the songs the logged-in performer has sung, joined to
// the kiosk's song list, ten a page, by title or artist, with a first-letter
// bar; the chosen song goes to the request confirmation with the key change
// it was sung in.
#pragma once

#include <QLabel>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kiosk/profiles/history_list.h"
#include "kiosk/screens/result_list_screen.h"
#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk {

void RegisterHistoryScreen(ScreenTable& table);

inline constexpr const char* kHistoryFailedText = "Sorry, unable to access History at this time. ";
inline constexpr const char* kNoHistoryText = "No Prior History Found.";

// GUI thread only.
class BrowseHistory : public ResultListScreen {
  Q_OBJECT

 public:
  BrowseHistory(ScreenContext& ctx, QWidget* parent);

  // Rebuilds the list for the current letter and order and shows page 1
  // with nothing chosen.
  void BuildHistoryList();
  void Next() override;
  void Back() override;
  void Resort() override;

  // For tests.
  bool loading() const { return loading_; }
  const std::vector<HistoryEntry>& history() const { return history_; }
  const std::vector<HistoryRow>& rows() const { return rows_; }

 protected:
  void OnOpen() override;
  void OnTick() override;
  bool Ready() const override { return !loading_; }
  void Rebuild() override { BuildHistoryList(); }
  void FillRow(int row, std::size_t index) override;
  std::string TakeRow(std::size_t index) override;
  void ClearChoice() override;

 private:
  void Answered(const HttpResult& result);
  void Leave();
  void ShowList(bool shown);

  std::shared_ptr<const KioskSongList> songs_;
  std::vector<HistoryEntry> history_;
  std::vector<HistoryRow> rows_;
  bool loading_ = true;

  std::vector<QWidget*> list_window_;  // what shows once the history is in
  QWidget* wait_ = nullptr;
};

}  // namespace quillmar::kiosk
