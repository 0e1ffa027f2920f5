// Every word of every performer screen is whole at 1024 by 768: each screen
// of the program's table is built on the frame's stage (off screen), in
// both input methods and with performer profiles on and off, taken through
// the states that change its texts, and every caption, prompt, list cell
// and drawn word is measured with its font against the rectangle it is
// drawn in. So are the messages the screens show and the words drawn into
// the built-in pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QTableWidget>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kiosk/app/kiosk_screens_all.h"
#include "kiosk/app/tests/server_replies.h"
#include "kiosk/keys/entry_rules.h"
#include "kiosk/notices/requests_closed.h"
#include "kiosk/profiles/browse_history.h"
#include "kiosk/profiles/login_screens.h"
#include "kiosk/profiles/past_performers.h"
#include "kiosk/profiles/performer_names.h"
#include "kiosk/profiles/profile_calls.h"
#include "kiosk/profiles/add_user_screens.h"
#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/result_list_screen.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list.h"
#include "kiosk/touchkeys/keyboard_panel.h"
#include "kiosk/touchkeys/keyboard_screens.h"
#include "platform/qt/qt_text.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

// Long but ordinary values: the longest texts the screens build from them.
constexpr const char* kStageName = "Alexandria Montgomery-Whitfield";
// Serves both as the first song's title in the published list and as the chosen song's title in
// Fill, so list screens and request screens both meet it.
constexpr const char* kLongTitle = "Everything I Do (I Do It For You) Live";
constexpr const char* kLongArtist = "The Wandering Midnight Orchestra & Choir";  // 40, the most a list keeps

using testing::kRefusingServer;

// Publishes 25 songs: three named titles, then "Song Number 4" to "Song Number 25". Worked example
// for i = 2: n is 3, so the song gets number 1 (the same as song 1), artist kLongArtist because 3
// % 2 is 1, makeid "OV", disc "SC1003", and it is the only locked one. It is the song the
// locked-selection look looks for.
void PublishSongs() {
  SongListBuilder b({});
  // Built once per process by the immediately called lambda; any later PublishSongs reuses the
  // same 25 titles.
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> t = {kLongTitle, "Don't Stop Believin' / Any Way You Want", "Rock & Roll All Nite"};
    for (int i = 4; i <= 25; ++i) t.push_back("Song Number " + std::to_string(i));
    return t;
  }();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    // Odd n takes the 40-character artist and even n the short one, so both widths appear on every
    // list page.
    b.Add({.number = n == 3 ? 1 : n, .title = titles[i], .artist = n % 2 ? kLongArtist : "Leo Castell",
           .makeid = n == 3 ? "OV" : "SC", .disc_id = "SC" + std::to_string(1000 + n), .locked = n == 3});
  }
  PublishSongList(b.Build());
}

// A font set in pixels is returned as is. Otherwise points become pixels at the widget's logical
// vertical DPI, rounded half up. For example, 12 pt at 96 dpi gives 12 × 96 / 72 = 16 px.
int PixelSize(const QWidget& w, const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  return static_cast<int>(font.pointSizeF() * w.logicalDpiY() / 72.0 + 0.5);
}

// Falls back to the class name when the object has no objectName, so every misfit line still says
// what kind of widget failed.
std::string Name(const QObject* o) {
  std::string n = o->objectName().toStdString();
  return (n.empty() ? std::string(o->metaObject()->className()) : n);
}

// Measures every text of `root`'s tree that lies on `stage`; each misfit
// becomes one line of `out`.
class FitCheck {
 public:
  // stage_ is the rectangle every widget must stay inside; where_ starts each misfit line, naming
  // the screen, the look and the setup.
  FitCheck(QWidget* stage, std::string where) : stage_(stage), where_(std::move(where)) {}

  // findChildren searches the whole tree, and root is prepended so its own text is measured too.
  // Each widget takes only the first branch it matches. WordButton and FitLabel are tested before
  // QPushButton and QLabel, so their own text boxes, flags and fitted fonts are used rather than
  // the plain widget's.
  void Walk(QWidget* root) {
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
      if (auto* word = qobject_cast<WordButton*>(w)) {
        Text(*w, word->text(), word->font(), word->TextBox(), WordButton::kTextFlags);
      } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (!button->text().isEmpty()) {
          // TextShowMnemonic makes a single "&" mark a shortcut instead of being drawn, as a
          // button draws it, so titles with "&" are measured as shown.
          Text(*w, button->text(), button->font(), ButtonTextBox(*button), Qt::AlignCenter | Qt::TextShowMnemonic);
        }
        if (!button->icon().isNull()) OnStage(*w, "its picture");
      } else if (auto* fit = qobject_cast<FitLabel*>(w)) {
        // Measured in FittedFont, the size the label shrank to, and with the label's own flags;
        // rich text takes the rich branch of Text.
        Text(*w, fit->text(), fit->FittedFont(), fit->TextBox(), fit->TextFlags(), fit->IsRich());
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!label->pixmap().isNull()) {
          OnStage(*w, "its picture");
        } else if (!label->text().isEmpty()) {
          // Text is drawn inside contentsRect less the margin on all four sides, with word wrap
          // only when the label wraps.
          const int m = label->margin();
          int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
          Text(*w, label->text(), label->font(), label->contentsRect().adjusted(m, m, -m, -m), flags);
        }
      } else if (auto* list = qobject_cast<QAbstractItemView*>(w);
                 // A drop-down's list is a window of its own, measured when it opens.
                 list && !w->inherits("QHeaderView") && w->window() == stage_->window()) {
        // Reached only for item views on the stage's own window; header views are skipped here.
        Cells(*list);
      } else if (auto* entry = qobject_cast<QLineEdit*>(w)) {
        // An entry inside a combo box is skipped for size only; every entry is still checked for
        // staying on the stage. "typed text" stands in for the text in the failure line.
        if (!entry->parentWidget()->inherits("QComboBox")) Size(*w, "typed text", entry->font());
        OnStage(*w, "entry");
      }
    }
  }

  const std::vector<std::string>& misfits() const { return misfits_; }

 private:
  // Each line reads: where, widget name, quoted text, then the reason.
  void Fail(const QWidget& w, const QString& text, const std::string& why) {
    misfits_.push_back(where_ + " " + Name(&w) + " \"" + FromQt(text) + "\": " + why);
  }

  // Fails when the drawn size in pixels is under kReadablePixels, whether the font was set in
  // points or in pixels.
  void Size(const QWidget& w, const QString& text, const QFont& font) {
    if (PixelSize(w, font) < kReadablePixels) {
      Fail(w, text, "drawn at " + std::to_string(PixelSize(w, font)) + " px, under the readable " +
                        std::to_string(kReadablePixels));
    }
  }

  // Maps the widget's origin to stage coordinates and keeps its size. For example, 40x20 at
  // 1000,700 on a 1024-wide stage ends at x = 1040 and fails. Edges on the stage's border still
  // count as inside.
  void OnStage(const QWidget& w, const char* what) {
    const QRect on_stage(w.mapTo(stage_, QPoint(0, 0)), w.size());
    if (!stage_->rect().contains(on_stage)) {
      std::ostringstream s;
      s << what << " at " << on_stage.x() << "," << on_stage.y() << " " << on_stage.width() << "x"
        << on_stage.height() << " leaves the " << stage_->width() << "x" << stage_->height() << " screen";
      misfits_.push_back(where_ + " " + Name(&w) + ": " + s.str());
    }
  }

  // Checks in order: readable size, on the stage, drawn family, then fit. Empty text returns at
  // once, so nothing about it is checked.
  void Text(const QWidget& w, const QString& text, const QFont& font, const QRect& box, int flags,
            bool rich = false) {
    if (text.isEmpty()) return;
    Size(w, text, font);
    OnStage(w, "text");
    // QFontInfo reports the family actually resolved, not the one requested, so a missing font
    // shows up here.
    if (QFontInfo(font).family() != kScreenFontFamily) Fail(w, text, "drawn in " + FromQt(QFontInfo(font).family()));
    if (rich) {
      // Rich text has no plain boundingRect to report, so its failure gives no measured size.
      if (!TextFits(text, font, box, flags, true)) Fail(w, text, "rich text too long for its box");
    } else if (!TextFits(text, font, box, flags)) {
      // Recomputed only on failure, to report the room the text needed against the room it had.
      const QRect used = QFontMetrics(font).boundingRect(box, flags, text);
      std::ostringstream s;
      s << "needs " << used.width() << "x" << used.height() << " at " << PixelSize(w, font) << " px, has "
        << box.width() << "x" << box.height();
      Fail(w, text, s.str());
    }
  }

  // Each cell of the model is measured with the font, box and flags it is drawn with. Size
  // failures are charged to the list widget itself.
  void Cells(const QAbstractItemView& list) {
    OnStage(list, "list");
    const QAbstractItemModel* model = list.model();
    for (int r = 0; r < model->rowCount(); ++r) {
      for (int c = 0; c < model->columnCount(); ++c) {
        const QModelIndex cell = model->index(r, c);
        const QString text = cell.data(Qt::DisplayRole).toString();
        auto* table = qobject_cast<const QTableView*>(&list);
        // Empty cells and hidden table columns are not drawn, so they are not measured.
        if (text.isEmpty() || (table && table->isColumnHidden(c))) continue;
        const QFont font = CellFont(list, cell);
        Size(list, text, font);
        if (!TextFits(text, font, CellTextBox(list, cell), CellTextFlags(cell))) {
          Fail(list, text, "cell " + std::to_string(r) + "," + std::to_string(c) + " too narrow");
        }
      }
    }
  }

  QWidget* stage_;
  std::string where_;
  std::vector<std::string> misfits_;
};

// The four ways a kiosk is set up: touch or keyboard, profiles on or off.
struct KioskSetup {
  // 1 means touch and any other value keyboard, matching Name below; profiles is nonzero when
  // performer profiles are on.
  int key_method;
  int profiles;
  std::string Name() const {
    return std::string(key_method == 1 ? "touch" : "keyboard") + (profiles ? ", profiles" : ", no profiles");
  }
};

// A step that takes an open screen to one more look worth measuring:
// `prepare` sets the shared values before the screen opens, `reach` acts
// on the open screen.
struct Look {
  // Looks whose screen matches a table name are measured on that screen. reach left null means the
  // screen is measured as opened; prepare defaults to null.
  std::string_view screen;
  const char* state;
  std::function<void(PerformerScreen*)> reach;
  std::function<void(KioskGlobals&)> prepare = nullptr;
};

// Clicks one character key `times` times, by default key 20, to put that many characters into the
// entry.
void TypeKeys(KeyboardPanel* k, int times, int key = 20) {
  for (int i = 0; i < times; ++i) k->character_key(key)->click();
}

// Clicks Ctrl, then the first key labelled "a" in either case, scanning keys 1 to kCharacterKeys.
// If no key shows "a", only Ctrl is clicked.
void AdminEntry(KeyboardPanel* k) {
  k->special_key(SpecialKey::kCtrl)->click();
  for (int key = 1; key <= kCharacterKeys; ++key) {
    if (k->character_key(key)->text().compare("a", Qt::CaseInsensitive) == 0) {
      k->character_key(key)->click();
      return;
    }
  }
}

// Built once. The big test keeps, for each screen, the looks naming it and runs them after the
// plain "opened" look, each on a freshly created screen.
const std::vector<Look>& Looks() {
  static const std::vector<Look> looks = {
      {screen::kSongBrowser, "a song chosen",
       [](PerformerScreen* s) { static_cast<ResultListScreen*>(s)->ChooseRow(0); }},
      {screen::kSongBrowser, "re-sorted", [](PerformerScreen* s) { static_cast<ResultListScreen*>(s)->Resort(); }},
      {screen::kSongBrowser, "locked selection notice",
       [](PerformerScreen* s) {
         auto* list = static_cast<ResultListScreen*>(s);
         // Chooses every row on the page whose title is the locked song, then asks for the next
         // step, which must open the "ORVWINDOW" child.
         for (int r = 0; r < list->pages().rows(); ++r) {
           if (list->list()->item(r, 0)->text() == "Rock & Roll All Nite") list->ChooseRow(r);
         }
         list->Next();
         ASSERT_NE(s->findChild<QWidget*>("ORVWINDOW"), nullptr);
       },
       [](KioskGlobals& g) {
         g.SEARCHBY = "All";
         g.settings.DISPLAYORVTEXT = 1;
         // Gives the notice a long rich text of two paragraphs, so the notice is measured at its
         // longest.
         g.settings.ORVTEXT =
             "<p align=center><b>This selection is LOCKED.</b></p><p>Ask the host to unlock it for you; "
             "it will be sung once the host has bought it for tonight's show.</p>";
       }},
      {screen::kBrowseHistory, "a song chosen",
       [](PerformerScreen* s) {
         auto* list = static_cast<ResultListScreen*>(s);
         // History rows arrive after the screen opens, so the look waits for at least one before
         // choosing row 0.
         ASSERT_TRUE(ProcessUntil([list] { return list->pages().rows() > 0; }));
         list->ChooseRow(0);
       }},
      {screen::kSearchKeyboard, "administrator entry",
       [](PerformerScreen* s) { AdminEntry(s->findChild<KeyboardPanel*>()); }},
      {screen::kTouchLogin, "password step",
       [](PerformerScreen* s) {
         // Three characters make a name to go on with; Next then moves the login to its password
         // step.
         TypeKeys(s->findChild<KeyboardPanel*>(), 3);
         static_cast<TouchLogin*>(s)->Next();
       }},
      {screen::kTouchLogin, "administrator entry",
       [](PerformerScreen* s) { AdminEntry(s->findChild<KeyboardPanel*>()); }},
      {screen::kTouchLogin, "past performers",
       [](PerformerScreen* s) {
         static_cast<TouchLogin*>(s)->SelectPastPerformer();
         // The list first shows kRetrievingNamesText; the look waits until the first item holds a
         // real name.
         ASSERT_TRUE(ProcessUntil([s] {
           auto* list = s->findChild<QListWidget*>();
           return list && list->item(0) && list->item(0)->text() != kRetrievingNamesText;
         }));
       }},
      {screen::kTouchAddUser, "password and e-mail steps",
       [](PerformerScreen* s) {
         auto* add = static_cast<TouchAddUser*>(s);
         // Types three keys, a space, then three keys: a two-word name, as Fill's REQUIREFULLNAME
         // asks. Next waits for step 2 with no call still running, and four more keys plus Next
         // must reach step 3.
         TypeKeys(add->keyboard(), 3);
         add->keyboard()->special_key(SpecialKey::kSpace)->click();
         TypeKeys(add->keyboard(), 3);
         add->Next();
         ASSERT_TRUE(ProcessUntil([add] { return add->step() == 2 && !add->calling(); }));
         TypeKeys(add->keyboard(), 4);
         add->Next();
         ASSERT_EQ(add->step(), 3);
       }},
      {screen::kConfirmRequest, "a place in the rotation", nullptr,
       [](KioskGlobals& g) {
         // Replaces Fill's book song with a place in the rotation, the other text the confirm
         // screen builds.
         g.song = ChosenSong::Rotation();
       }},
      {screen::kSendRequestWindow, "refused",
       [](PerformerScreen* s) {
         // Against kRefusingServer, the send screen must end on kNotSubmittedText before it is
         // measured.
         ASSERT_TRUE(ProcessUntil([s] {
           for (FitLabel* l : s->findChildren<FitLabel*>()) {
             if (l->text() == kNotSubmittedText) return true;
           }
           return false;
         }));
       },
       [](KioskGlobals& g) { g.settings.SERVERADDRESS = kRefusingServer; }},
      {screen::kSendRequestWindow, "answered",
       [](PerformerScreen* s) {
         ASSERT_TRUE(ProcessUntil([s] {
           for (FitLabel* l : s->findChildren<FitLabel*>()) {
             if (l->text() == kSubmittedText) return true;
           }
           return false;
         }));
       }},
  };
  return looks;
}

// SetUp fills the table of screens and publishes the test songs; TearDown withdraws the songs so
// later tests start without a list.
class ScreenFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterKioskScreens(table_);
    PublishSongs();
  }
  void TearDown() override { PublishSongList(nullptr); }

  // The values a performer brings to the screens, at their longest.
  static void Fill(KioskGlobals& g, const KioskSetup& setup) {
    // Called again before every look, so changes made by a prepare step or by the screen before
    // cannot carry over.
    g.settings.KEYMETHOD = static_cast<std::uint8_t>(setup.key_method);
    g.settings.LOGINACTIVATED = static_cast<std::uint8_t>(setup.profiles);
    g.settings.RESETTIME = 10;
    g.settings.MAXREQUESTS = 5;
    g.settings.ALLOWADDROTATION = 1;
    g.settings.REQUIREFULLNAME = 1;
    g.settings.GETEMAIL = 1;
    g.settings.BROADMATCH = 0;
    g.settings.ADMINPASSWORD = "secret";
    g.settings.SERVERADDRESS = "http://127.0.0.1:1";
    g.SEARCHBY = "Artist";
    g.RequestsClosedByServer = 1;  // the requests-closed screen stays up
    g.SINGERNAME = kStageName;
    g.song = ChosenSong::Book(1, kLongTitle, kLongArtist);
    g.RELEASEPRESENT = 1;
    g.RELEASETEXT =
        "I agree that the venue may record, photograph and broadcast my performance tonight, and use "
        "my stage name and likeness in its promotion, without payment. I confirm that I am of legal "
        "age, that I perform at my own risk, and that I will treat the equipment and the other "
        "performers with respect.";
    g.OPTINPRESENT = 1;
    g.EMAILTEXT =
        "Join our mailing list for karaoke nights, contests and specials. We never share your "
        "address and you can leave the list at any time.";
  }

  ScreenTable table_;
  // Read by the frame's idle callback. The test sets 0 while a screen opens, then RESETTIME + 5
  // (15 with Fill's 10) to bring up the countdown.
  std::int16_t idle_ = 0;
};

TEST_F(ScreenFitTest, ScreensDrawInTheFontTheyAreMeasuredIn) {
  // The fonts come from the fonts-dejavu-core package; without it Qt would
  // draw in another family and every measure here would be of that one.
  EXPECT_EQ(QFontInfo(ScreenFont(20)).family(), kScreenFontFamily);
  EXPECT_EQ(QFontInfo(ScreenFont(20, false)).family(), kScreenFontFamily);
  // Its narrower cut (fonts-dejavu-extra), for what does not fit at the floor.
  QFont narrow = ScreenFont(20);
  narrow.setStretch(QFont::SemiCondensed);
  EXPECT_TRUE(QFontInfo(narrow).styleName().contains("Condensed")) << FromQt(QFontInfo(narrow).styleName());
  // A label draws at the size it reports.
  QWidget stage;
  FitLabel label(ToQt("Enter All or Part of the Artist Name you wish to find, then touch NEXT."), ScreenFont(40),
                 &stage);
  label.setGeometry(0, 0, 1024, 44);
  label.setWordWrap(true);
  // grab() paints the label, which makes FitLabel settle its fitted font before the checks.
  label.grab();
  EXPECT_EQ(label.font(), label.FittedFont());
  // 40 px cannot fit this caption in 1024x44, so the fitted font must have shrunk.
  EXPECT_LT(label.font().pixelSize(), 40);
  EXPECT_TRUE(TextFits(label.text(), label.font(), label.TextBox(), Qt::AlignLeft | Qt::TextWordWrap));
}

TEST_F(ScreenFitTest, EveryTextOfEveryScreenFitsAt1024By768) {
  std::vector<std::string> misfits;
  int measured = 0;
  // All four setups: touch or keyboard, each with profiles off and on.
  for (const KioskSetup setup : {KioskSetup{1, 0}, KioskSetup{1, 1}, KioskSetup{0, 0}, KioskSetup{0, 1}}) {
    KioskGlobals glo;
    Fill(glo, setup);
    HttpRunner http(&testing::ServerReply);
    FrameHooks hooks;
    hooks.start_song_list_sync = [](Navigator&) {};  // no song-list sync: the test opens the screens
    // A fresh frame, globals and HTTP runner per setup; replies come from testing::ServerReply.
    MainFrame frame(glo, http, [this] { return idle_; }, table_, std::move(hooks), false);
    frame.show();
    QWidget* stage = frame.stage();
    ASSERT_GE(stage->height(), 740) << "the frame leaves the screens too little room";
    for (std::string_view name : screen::kAll) {
      ASSERT_TRUE(table_.Has(name)) << name << " is not among the program's screens";
      // Every screen is measured as opened, then once more for each of its looks.
      std::vector<Look> states = {{name, "opened", nullptr}};
      for (const Look& look : Looks()) {
        if (look.screen == name) states.push_back(look);
      }
      for (const Look& look : states) {
        const std::string state = look.state;
        Fill(glo, setup);
        // The two profile screens are opened with the ACTION they expect; every other screen gets
        // an empty ACTION.
        glo.ACTION = name == screen::kTouchLogin ? "Login" : name == screen::kTouchAddUser ? "AddUser" : "";
        if (look.prepare) look.prepare(glo);
        idle_ = 0;
        // Each screen is created on the frame's stage with the frame's context, so it is measured
        // where it is drawn.
        PerformerScreen* s = table_.Create(name, frame.context(), stage);
        s->Open();
        if (look.reach) look.reach(s);
        // An ASSERT inside a reach lambda only leaves the lambda, so its fatal failure is caught
        // here before the screen is measured.
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << name << ", " << state << ", " << setup.Name();
        // Then the performer walks away: the countdown line shows too.
        idle_ = glo.settings.RESETTIME + 5;
        // Up to 12 ticks, stopping early if the screen closes; the screen must still be open for
        // the countdown to be measured.
        for (int tick = 0; tick < 12 && !s->closed(); ++tick) s->Tick();
        ASSERT_FALSE(s->closed()) << name << ", " << state << ", " << setup.Name();
        // Lets pending layout and repaint events run before sizes are read.
        QCoreApplication::processEvents();
        FitCheck check(stage, std::string(name) + " (" + state + ", " + setup.Name() + ")");
        check.Walk(s);
        misfits.insert(misfits.end(), check.misfits().begin(), check.misfits().end());
        ++measured;
        // Closing, waiting for every HTTP call and processing events keeps one screen's replies
        // and leftovers from reaching the next.
        s->CloseScreen();
        http.WaitForAll();
        QCoreApplication::processEvents();
      }
    }
  }
  // 4 × 17 = 68; each setup adds one count per screen and per look, so a run that stops measuring
  // early falls short.
  EXPECT_GT(measured, 4 * 17);
  std::string all;
  for (const std::string& m : misfits) all += "\n  " + m;
  EXPECT_TRUE(misfits.empty()) << misfits.size() << " texts do not fit:" << all;
}

TEST_F(ScreenFitTest, EveryMessageAndWaitingBoxFits) {
  const std::vector<std::string> messages = {
      kFullNameReminderTouch, kFullNameReminder, kInvalidAddress, kLoginUnreachableText, kLoginInvalidText,
      kLoginSuspendedText, kCheckUnreachableText, kNameTakenTouchText, kNameTakenKeyboardText, kWelcomeText,
      kNotAddedText, kProfileFullNameText, kNoSpacesText, kNamesUnreachableText, kNoServerText,
      "Login successful!", std::string(kHistoryFailedText) + "Network Timeout Error: 12002",
      std::string(kHistoryFailedText) + "Network Error: 2", kNoHistoryText};
  const std::vector<std::pair<std::string, std::string>> waits = {
      {"Sending Request...", "One moment please"},
      {"Validating Performer Name...", "One moment please"},
      {"Adding your profile...", "One moment please"},
      {"Accessing your Profile!", "One moment please..."},
      {"Initializing", "One moment please..."},
      {"One moment while I retrieve your Search Results...", ""},
      {"One moment please...", ""},
      {"One moment while your History is retrieved...", ""},
      {"One moment...", ""}};
  QWidget stage;
  // The same room as the frame leaves its screens, as the big test's height check of 740 and more
  // requires.
  stage.resize(1024, 744);
  std::vector<std::string> misfits;
  for (const std::string& text : messages) {
    // Each box is deleted after its walk, so the next walk sees only its own texts on the stage.
    auto* box = new MessageScreen(&stage, text, 4, false, {});
    FitCheck check(&stage, "message");
    check.Walk(box);
    misfits.insert(misfits.end(), check.misfits().begin(), check.misfits().end());
    delete box;
  }
  for (const auto& [heading, line] : waits) {
    auto* box = new WaitBox(&stage, heading, line);
    FitCheck check(&stage, "waiting box");
    check.Walk(box);
    misfits.insert(misfits.end(), check.misfits().begin(), check.misfits().end());
    delete box;
  }
  std::string all;
  for (const std::string& m : misfits) all += "\n  " + m;
  EXPECT_TRUE(misfits.empty()) << misfits.size() << " texts do not fit:" << all;
}

TEST_F(ScreenFitTest, WordsDrawnIntoThePicturesFit) {
  std::vector<std::string> misfits;
  for (const PictureInfo& info : BuiltInPictures()) {
    for (const DrawnText& t : PictureTexts(info.name)) {
      // toAlignedRect rounds the float box outward to whole pixels; the rounded box must lie
      // inside the picture and hold the text.
      const QRect box = t.box.toAlignedRect();
      if (t.font.pixelSize() < kReadablePixels) {
        misfits.push_back(info.name + " \"" + FromQt(t.text) + "\" at " + std::to_string(t.font.pixelSize()) + " px");
      }
      if (!QRect(QPoint(0, 0), info.size).contains(box) || !TextFits(t.text, t.font, box, t.flags)) {
        misfits.push_back(info.name + " \"" + FromQt(t.text) + "\" does not fit its place");
      }
    }
  }
  std::string all;
  for (const std::string& m : misfits) all += "\n  " + m;
  EXPECT_TRUE(misfits.empty()) << all;
  // Keeps the loop from passing with nothing to measure: one known picture must have drawn words.
  EXPECT_FALSE(PictureTexts("~nav1.bmp").empty());
}

}  // namespace
}  // namespace quillmar::kiosk
