#include "server/windows/export_users.h"

#include <QFileDialog>
#include <QProgressDialog>

#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"
#include "server/data/data_files.h"

namespace quillmar::server {

ExportFileChooser ExportFileDialog(QWidget* parent) {
  return [parent](const std::string& start) -> std::optional<std::string> {
    QString name = QFileDialog::getSaveFileName(parent, "Enter Filename for Export File",
                                                QString::fromStdString(start),
                                                "Export File (CSV) (*.CSV *.csv)");
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
  };
}

std::string ExportFileName(const std::string& chosen) {
  if (Upper(chosen).find(".CSV") != std::string::npos) return chosen;
  return std::string(Clip(chosen)) + ".csv";
}

void ExportUsers(QWidget* parent, AccountFile& users, const ExportFileChooser& choose) {
  AssertInGuiThread();
  // The previous choice of this run is the starting name.
  std::optional<std::string> chosen = choose(data::GetDataPaths()->export_file.string());
  if (!chosen) return;
  data::DataPaths paths = *data::GetDataPaths();
  paths.export_file = ExportFileName(*chosen);
  data::SetDataPaths(paths);

  data::ExportFileManager& out = data::Files().ExportFile;
  Status s = out.Open(Access::ReadWrite);  // made anew: a file of that name is replaced
  if (!s.ok()) {
    ShowMessage("ERROR:Unable to create Export File: " + s.text());
    return;
  }
  std::int64_t count = 0;
  Query by_user;
  by_user.order_key = "UserKey";
  if (s.ok()) s = users.file().Records(&count);
  if (s.ok()) s = users.file().Set(by_user);
  if (!s.ok()) {
    out.Close();
    ShowMessage("ERROR:Unable to set Users File: " + s.text());
    return;
  }

  QProgressDialog progress("Exporting Users...", QString(), 0, static_cast<int>(count), parent);
  progress.setWindowTitle("Progress...");
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  int exported = 0;
  data::UsersRecord account;
  while ((s = users.file().Next(&account)).ok()) {
    data::ExportFileRecord& line = out.record();
    PutField(line.NAME, FieldText(account.SINGERNAME));
    PutField(line.EMAIL, FieldText(account.EMAIL));
    PutField(line.PASSWORD, "");
    s = out.Add();
    if (!s.ok()) break;
    progress.setValue(++exported);
  }
  // A walk ends with "no more records"; anything else, and a line or the
  // close that could not be written, leaves the file short, which the
  // operator must know before handing it on.
  if (s.Is(FileError::kNoRecord)) s = Status::Ok();
  Status closed = out.Finish();
  if (s.ok()) s = closed;
  progress.close();
  if (!s.ok()) ShowMessage("ERROR:Unable to write Export File: " + s.text());
}

}  // namespace quillmar::server
