#include "kiosk/keys/entry_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "common/password_hash.h"

namespace quillmar::kiosk {
namespace {

TEST(EntryRules, NextAvailability) {
  struct Case {
    std::string text;
    bool need_blank, next, enter;
  } cases[] = {
      {"", false, false, false},
      {"a", false, false, false},
      {"  a  ", false, false, true},  // Enter counts the leading blanks
      {"ab", false, true, false},   // NEXT needs two; Enter needs three
      {"abc", false, true, true},
      {"  ab", false, true, true},  // leading blanks count for Enter
      {"Jo", true, false, false},
      {"Jo S", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextAvailable(c.text, c.need_blank), c.next) << "'" << c.text << "'";
    EXPECT_EQ(EnterActsAsNext(c.text), c.enter) << "'" << c.text << "'";
  }
}

TEST(EntryRules, StageName) {
  const std::string k90(90, 'n');
  struct Case {
    std::string text;
    bool require_full;
    bool accepted;
    std::string name;
  } cases[] = {
      {"  Mary Jo  ", false, true, "Mary Jo"},
      {"Mary Jo.", true, true, "Mary Jo"},    // one period removed
      {"Mary Jo..", false, true, "Mary Jo."},
      {"Bob", true, false, ""},               // a full name needs a blank
      {"Bob.", false, true, "Bob"},
      {k90, false, true, std::string(80, 'n')},
      {std::string(79, 'n') + " x", false, true, std::string(79, 'n')},  // cut to 80, then clipped
      {std::string(79, 'n') + " x", true, false, ""},  // the cut took the blank
      {"  ", false, true, ""},
  };
  for (const Case& c : cases) {
    NameOutcome out = TakeStageName(c.text, c.require_full);
    EXPECT_EQ(out.accepted, c.accepted) << c.text;
    EXPECT_EQ(out.name, c.name) << c.text;
  }
}

TEST(EntryRules, OptInAddress) {
  struct Case {
    std::string text;
    bool acceptable;
    AddressOutcome outcome;
  } cases[] = {
      {"", true, AddressOutcome::kSkip},
      {"   ", true, AddressOutcome::kSkip},
      {"mary@example.com", true, AddressOutcome::kStore},
      {"mary@example", false, AddressOutcome::kStore},  // NEXT stays greyed; stored if it got there
      {"mary.example.com", false, AddressOutcome::kRefuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressAcceptable(c.text), c.acceptable) << c.text;
    EXPECT_EQ(TakeAddress(c.text), c.outcome) << c.text;
  }
}

TEST(EntryRules, AdministratorPasswordIgnoresCaseAndBlanks) {
  const std::string stored = HashPassword("secret");
  ASSERT_FALSE(stored.empty());
  EXPECT_TRUE(AdminPasswordMatches("  SeCret ", stored));
  EXPECT_FALSE(AdminPasswordMatches("secre", stored));
  EXPECT_FALSE(AdminPasswordMatches("", stored));
  // The setting holds the hash, never the password: a password written
  // into it by hand matches nothing, not even itself.
  EXPECT_FALSE(AdminPasswordMatches("secret", "secret"));
}

}  // namespace
}  // namespace quillmar::kiosk
