/*
 * Exercises SessionTable through a FakeClock so expiry and eviction can be stepped to the
 * millisecond. It covers values and unknown ids, renewal and expiry at the boundary, and eviction
 * of the longest unused session. It also covers both effects together on a thousand sessions, and
 * the shape of random ids.
 */
#include "platform/web/sessions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillmar::web {
namespace {

constexpr std::int64_t kExpiryMs = 900'010;  // 90001 hundredths

TEST(SessionTable, LiveSessionsKeepValuesUnknownIdsAreNotAdopted) {
  FakeClock clock;
  SessionTable table(clock, kExpiryMs, 100);
  std::string id = table.Create();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(table.Touch(id));
  table.Set(id, "LoginName", "Mary Jo");
  EXPECT_EQ(table.Get(id, "LOGINNAME"), "Mary Jo") << "names ignore case";
  // A well-formed id the table never issued is refused, so a client cannot pick its own.
  EXPECT_FALSE(table.Touch("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(table.Touch(""));
  table.Set("chosen-by-client", "LoggedIn", "1");
  EXPECT_EQ(table.Get("chosen-by-client", "LoggedIn"), "");
  EXPECT_EQ(table.size(), 1u);
}

TEST(SessionTable, ExpiresFifteenMinutesAfterTheLastRequest) {
  FakeClock clock;
  SessionTable table(clock, kExpiryMs, 100);
  std::string id = table.Create();
  clock.AdvanceMs(kExpiryMs - 10);
  EXPECT_TRUE(table.Touch(id)) << "a request renews the session";
  clock.AdvanceMs(kExpiryMs - 10);
  EXPECT_TRUE(table.Touch(id));
  // The age now reaches exactly kExpiryMs, and Live needs it strictly below that, so the session
  // has ended.
  clock.AdvanceMs(kExpiryMs);
  EXPECT_FALSE(table.Touch(id));
  EXPECT_EQ(table.Get(id, "LoggedIn"), "");
}

TEST(SessionTable, BoundedTableDropsTheLongestUnused) {
  FakeClock clock;
  SessionTable table(clock, kExpiryMs, 3);
  std::string a = table.Create();
  clock.AdvanceMs(10);
  std::string b = table.Create();
  clock.AdvanceMs(10);
  std::string c = table.Create();
  clock.AdvanceMs(10);
  // a, b and c were made at 0, 10 and 20. Touching a at 30 leaves b the longest unused, so d
  // evicts b.
  EXPECT_TRUE(table.Touch(a));
  std::string d = table.Create();
  EXPECT_EQ(table.size(), 3u);
  EXPECT_TRUE(table.Touch(a));
  EXPECT_FALSE(table.Touch(b));
  EXPECT_TRUE(table.Touch(c));
  EXPECT_TRUE(table.Touch(d));
}

TEST(SessionTable, ManySessionsEndInTheOrderOfTheirLastUse) {
  FakeClock clock;
  constexpr int kSessions = 1000;
  SessionTable table(clock, kExpiryMs, kSessions);
  std::vector<std::string> ids;
  for (int i = 0; i < kSessions; ++i) {
    ids.push_back(table.Create());
    clock.AdvanceMs(10);
  }
  // The first hundred are used again, at the end.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(table.Touch(ids[i]));
  // Full: each newcomer takes the place of the longest unused.
  std::string extra = table.Create();
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kSessions));
  // The full table made the extra session evict its front entry, ids[100], the oldest one not
  // touched again.
  EXPECT_FALSE(table.Touch(ids[100]));
  EXPECT_TRUE(table.Touch(ids[101]));
  EXPECT_TRUE(table.Touch(ids[0]));
  // Once the expiry time has passed since the creation of ids[199], the
  // ones unused since (102 to 199) end at the next new session.
  clock.AdvanceMs(kExpiryMs - (kSessions * 10 - 1990));
  // Sessions were made every 10 ms, so ids[i] was last used at 10*i unless touched. The clock now
  // sits at kExpiryMs + 1990: exactly the expiry age of ids[199], and 10 ms short of it for
  // ids[200].
  table.Create();
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kSessions - 98 + 1));
  EXPECT_TRUE(table.Touch(ids[0]));
  EXPECT_TRUE(table.Touch(ids[99]));
  EXPECT_TRUE(table.Touch(ids[101]));
  EXPECT_FALSE(table.Touch(ids[199]));
  EXPECT_TRUE(table.Touch(ids[200]));
  EXPECT_TRUE(table.Touch(extra));
}

TEST(SessionTable, IdsAreRandomAndDistinct) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(RandomSessionId());
  EXPECT_EQ(ids.size(), 1000u);
  for (char ch : *ids.begin()) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(ch)));
}

}  // namespace
}  // namespace quillmar::web
