// What the tests of the kiosk endpoints and the phone pages share: the
// data files written the way the host program and earlier runs leave them,
// the song list the pages look songs up in, and a browser's web session.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/password_hash.h"
#include "platform/calendar.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "platform/web/testing/http_client.h"
#include "server/songlist/song_list.h"
#include "server/tests/web/web_fixture.h"

namespace quillmar::server::testing {

class AccountPagesFixture : public WebFixture {
 protected:
  void TearDown() override {
    songlist::PublishSongList(songlist::SongList::Empty());
    UpdateSettings([](ServerSettings& s) { s.LOGINREQUIRED = 0; });
    WebFixture::TearDown();
  }

  // Accounts written straight into "User.tps", the password hashed as the
  // server stores it (or stored as given when `hash` is false).
  struct Account {
    std::string name, password;
    std::uint8_t suspended = 0;
    std::string email = {};
    bool hash = true;
  };
  void WriteAccounts(const std::vector<Account>& accounts) {
    RecordFile f(data::kUsersLayout);
    ASSERT_TRUE(f.Open(dir_ / data::kUsersFileName, Access::ReadWrite, Create::IfMissing).ok());
    ASSERT_TRUE(f.BeginBatch().ok());
    for (const Account& a : accounts) {
      data::UsersRecord rec;
      ClearRecord(data::kUsersLayout, &rec);
      rec.SUSPENDED = a.suspended;
      PutField(rec.SINGERNAME, a.name);
      PutField(rec.PASSWORD, a.hash ? HashPassword(a.password) : a.password);
      PutField(rec.EMAIL, a.email);
      ASSERT_TRUE(f.Add(&rec).ok());
    }
    ASSERT_TRUE(f.CommitBatch().ok());
  }
  std::vector<data::UsersRecord> Accounts() {
    std::vector<data::UsersRecord> out;
    RecordFile f(data::kUsersLayout);
    if (!f.Open(dir_ / data::kUsersFileName, Access::ReadOnly).ok()) return out;
    EXPECT_TRUE(f.Set().ok());
    data::UsersRecord rec;
    while (f.Next(&rec).ok()) out.push_back(rec);
    return out;
  }

  struct Performance {
    std::string name;
    std::int32_t song;
    std::int32_t file_size;
    std::int16_t key = 0;
    std::string title = {};
    std::string artist = {};
    std::int32_t date = 0;  // day number
  };
  void WriteHistory(const std::vector<Performance>& performances) {
    RecordFile f(data::kHistoryLayout);
    ASSERT_TRUE(f.Open(dir_ / data::kHistoryFileName, Access::ReadWrite, Create::IfMissing).ok());
    ASSERT_TRUE(f.BeginBatch().ok());
    for (const Performance& p : performances) {
      data::HistoryRecord rec;
      ClearRecord(data::kHistoryLayout, &rec);
      PutField(rec.NAME, p.name);
      PutField(rec.TITLE, p.title);
      PutField(rec.ARTIST, p.artist);
      rec.SONGNUMBER = p.song;
      rec.FILESIZE = p.file_size;
      rec.KEYCHANGE = p.key;
      rec.DATE = PackDate(p.date);
      ASSERT_TRUE(f.Add(&rec).ok());
    }
    ASSERT_TRUE(f.CommitBatch().ok());
  }

  // Songs numbered from `first`, each with file size 1000 + its number
  // and brand "SC".
  static void PublishSongs(std::int32_t first, std::int32_t count) {
    std::vector<songlist::SongListQueueEntry> entries;
    for (std::int32_t n = first; n < first + count; ++n) {
      songlist::SongListQueueEntry e;
      std::memset(&e, ' ', sizeof e);
      e.SONGNUMBER = n;
      e.FILESIZE = 1000 + n;
      e.PREF = songlist::kNoPreference;
      e.ORVSELECTION = 0;
      PutField(e.TITLE, "Song " + std::to_string(n));
      PutField(e.MAKEID, "SC");
      entries.push_back(e);
    }
    songlist::PublishSongList(songlist::CreateSongList(std::move(entries), {}));
  }

  // The body of a reply, its chunks undone.
  static std::string BodyOf(const std::string& reply) { return web::testing::ReplyBody(reply); }

  // One browser: requests carry the session cookie the server gave it.
  struct Browser {
    AccountPagesFixture* fixture;
    std::string session_id = {};
    std::string Open(const std::string& target) {
      return Take(fixture->Run(Get(target, Cookie())));
    }
    // A posted form, for values longer than a request line may be.
    std::string Post(const std::string& target, const std::string& form) {
      return Take(fixture->Run("POST " + target + " HTTP/1.1\r\nHost: t\r\n" + Cookie() +
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form));
    }
    std::string Cookie() const { return session_id.empty() ? "" : "Cookie: SessionID=" + session_id + "\r\n"; }
    std::string Take(const std::string& reply) {
      std::size_t at = reply.find("Set-Cookie: SessionID=");
      if (at != std::string::npos) session_id = reply.substr(at + 22, 32);
      return BodyOf(reply);
    }
  };
  Browser NewBrowser() { return Browser{this}; }
};

// The line of a kiosk marker.
inline std::string Marker(std::string_view text) {
  return "<table width=300><tr><td><strong><center>" + std::string(text) + "</strong></table>\r\n";
}

}  // namespace quillmar::server::testing
