// The start menu: search by title or artist, browse the whole song book,
// browse the performer's history (profiles only), or be placed in the
// rotation without a song.
#pragma once

#include <QLabel>
#include <QPushButton>

#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk {

void RegisterStartScreen(ScreenTable& table);

class StartScreen : public PerformerScreen {
  Q_OBJECT

 public:
  StartScreen(ScreenContext& ctx, QWidget* parent);

  QPushButton* title_button() const { return title_; }
  QPushButton* artist_button() const { return artist_; }
  QPushButton* browse_button() const { return browse_; }
  QPushButton* history_button() const { return history_; }
  QPushButton* rotation_button() const { return rotation_; }
  QLabel* greeting() const { return greeting_; }
  QLabel* logo() const { return logo_; }
  // "~logo.bmp" or the operator's logo file, as shown now.
  const std::string& logo_name() const { return logo_name_; }

  // The logo again, after the operator changed it in the setup window.
  void ReloadLogo() override;
  // "If not click here." in profile mode.
  void NotMe();

 protected:
  void OnTick() override;
  // The arrows walk the buttons in order, as Tab does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Choose(const char* search_by, std::string_view verb);

  QPushButton* title_;
  QPushButton* artist_;
  QPushButton* browse_;
  QPushButton* history_;
  QPushButton* rotation_;
  QLabel* greeting_;
  QLabel* logo_;
  std::string logo_name_;
  Blinker blink_;
};

}  // namespace quillmar::kiosk
