// The kiosk's message boxes: drawn in the kiosk's style and centred on its
// frame, answered by touch or keyboard without holding anything, gone with
// their owner; the operator's windows keep the desktop's boxes.
#include "kiosk/screens/kiosk_box.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "kiosk/screens/entry_screens.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

class KioskBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glo_.settings.RESETTIME = 10;
    RegisterStartScreen(table_);
    testing::FillWithPlaceholders(table_);
    FrameHooks hooks;
    frame_ = std::make_unique<MainFrame>(glo_, http_, [] { return std::int16_t{0}; }, table_, hooks, false);
    frame_->show();
    ASSERT_TRUE(ProcessUntil([&] { return frame_->current_screen() != nullptr; }));
    provider_ = std::make_unique<KioskMessageProvider>(frame_.get());
    SetMessageProvider(provider_.get());
  }
  void TearDown() override {
    SetMessageProvider(nullptr);
    frame_.reset();
  }
  QList<KioskBox*> Boxes() const { return frame_->findChildren<KioskBox*>(); }

  KioskGlobals glo_;
  HttpRunner http_;
  ScreenTable table_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<KioskMessageProvider> provider_;
};

MessageRequest Question() {
  return KioskQuestion("ALERT: Link negotiation to Server is NOT complete!|| Are you sure?");
}

// Text at least as large as the screens' prompts, buttons a finger can hit,
// the box centred on the frame whether it belongs to the frame or to a
// screen on the frame's stage.
TEST_F(KioskBoxTest, DrawnInTheKiosksStyleCentredOnTheFrame) {
  testing::ScreenFixture f;
  f.glo.SEARCHBY = "Title";
  auto* entry = new SearchEntry(f.ctx, &f.stage);
  auto* menu = qobject_cast<StartScreen*>(frame_->current_screen());
  ASSERT_NE(menu, nullptr);
  int largest_prompt = 0;
  for (QLabel* prompt : {entry->prompt(), menu->greeting()}) {
    prompt->ensurePolished();
    largest_prompt = std::max(largest_prompt, prompt->font().pixelSize());
  }
  ASSERT_GT(largest_prompt, 0);

  for (QWidget* owner : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(menu)}) {
    int answer = 0;
    OpenMessage(Question(), owner, [&](int b) { answer = b; });
    ASSERT_EQ(Boxes().size(), 1u);
    KioskBox* box = Boxes()[0];
    EXPECT_EQ(box->parentWidget(), owner ? owner : frame_.get());
    box->text_label()->ensurePolished();
    EXPECT_GE(box->text_label()->font().pixelSize(), largest_prompt);
    ASSERT_NE(box->caption_label(), nullptr);
    EXPECT_EQ(box->caption_label()->text().toStdString(), "CONFIRM");
    ASSERT_EQ(box->buttons().size(), 2u);
    for (QPushButton* b : box->buttons()) {
      EXPECT_GE(b->height(), 60);
      EXPECT_GE(b->width(), 120);
      EXPECT_TRUE(box->panel().contains(b->geometry()));
    }
    const QPoint centre = box->mapTo(frame_.get(), box->panel().center());
    EXPECT_LE(std::abs(centre.x() - frame_->rect().center().x()), 1);
    EXPECT_LE(std::abs(centre.y() - frame_->rect().center().y()), 1);
    // The text is whole inside the box.
    EXPECT_GE(box->text_label()->height(), box->text_label()->heightForWidth(box->text_label()->width()));
    EXPECT_TRUE(box->buttons()[1]->hasFocus());  // "No", the default
    QTest::mouseClick(box->buttons()[0], Qt::LeftButton);
    EXPECT_EQ(answer, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Boxes().empty());
  }
}

// A keyboard kiosk answers with the arrows and Enter; no key reaches the
// screen beneath while the box is up.
TEST_F(KioskBoxTest, KeyboardAnswersAndNothingLeaksBeneath) {
  struct Case {
    std::vector<Qt::Key> keys;
    int answer;
  };
  for (const Case& c : {Case{{Qt::Key_Return}, 2}, Case{{Qt::Key_Left, Qt::Key_Return}, 1},
                        Case{{Qt::Key_Left, Qt::Key_Right, Qt::Key_Space}, 2}}) {
    int answer = 0;
    OpenMessage(Question(), frame_->current_screen(), [&](int b) { answer = b; });
    ASSERT_EQ(Boxes().size(), 1u);
    for (Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
    EXPECT_EQ(answer, c.answer);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The start menu under a box does not take "Search by title" from Enter.
  glo_.ACTION.clear();
  OpenMessage(Question(), frame_->current_screen(), {});
  QTest::keyClick(Boxes()[0], Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(Boxes()[0], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(glo_.ACTION, "");
  EXPECT_EQ(Boxes().size(), 1u);
}

// A box goes with its owner, and its answer never comes.
TEST_F(KioskBoxTest, GoesWithItsOwner) {
  auto* owner = new QWidget(frame_->stage());
  owner->resize(1024, 744);
  owner->show();
  bool answered = false;
  OpenBox(owner, Question(), [&](int) { answered = true; });
  QPointer<KioskBox> box = Boxes().at(0);
  delete owner;
  EXPECT_TRUE(box.isNull());
  EXPECT_FALSE(answered);
}

// With the setup or password window open, a box keeps the desktop's look
// over that window.
TEST_F(KioskBoxTest, OperatorWindowsKeepDesktopBoxes) {
  QDialog setup(frame_.get());
  int answer = 0;
  QTimer::singleShot(0, &setup, [&] {
    OpenMessage(Question(), nullptr, [&](int b) { answer = b; });
    EXPECT_TRUE(Boxes().empty());
    auto* desktop = setup.findChild<QMessageBox*>();
    ASSERT_NE(desktop, nullptr);
    desktop->buttons().at(0)->click();  // "Yes"
    setup.accept();
  });
  setup.exec();
  EXPECT_EQ(answer, 1);
}

// Another thread waits for its box; the GUI thread goes on meanwhile.
TEST_F(KioskBoxTest, AnotherThreadWaitsForItsAnswer) {
  int answer = 0;
  std::thread worker([&] { answer = ShowMessage(Question()); });
  ASSERT_TRUE(ProcessUntil([&] { return !Boxes().empty(); }));
  Boxes()[0]->Choose(1);
  worker.join();
  EXPECT_EQ(answer, 1);
}

}  // namespace
}  // namespace quillmar::kiosk
