// The receiving side's holdings and their rules, without sockets: what an
// address may add, who makes room when all together are full, when a
// held-back address goes on, and when one is dropped for holding still.
#include "peerlink/holdings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmar::peerlink {
namespace {

constexpr std::uint32_t kA = 0x0A000001, kB = 0x0A000002, kC = 0x0A000003, kD = 0x0A000004;

// Small marks: 1000 bytes for all, 600 for one address (or 5 ids).
HoldingLimits Small() {
  HoldingLimits l;
  l.total_pause = 1000;
  l.total_resume = 500;
  l.address_pause = 600;
  l.address_resume = 200;
  l.ids_per_address = 5;
  l.stall_drop_ms = 1000;
  return l;
}

// The sum of the weights is the total, and the holders are those that
// weigh something.
void ExpectConsistent(const Holdings& h, const std::vector<std::uint32_t>& ips) {
  std::size_t sum = 0, holders = 0;
  for (std::uint32_t ip : ips) {
    EXPECT_EQ(h.weight(ip), h.bytes(ip) + h.ids(ip) * kReceivedIdCost);
    sum += h.weight(ip);
    holders += h.weight(ip) > 0 ? 1 : 0;
  }
  EXPECT_EQ(h.total(), sum);
  EXPECT_EQ(h.holders(), holders);
}

TEST(HoldingsTest, WhoMayAddAndWhoMakesRoom) {
  using A = Holdings::Admission;
  struct Case {
    const char* what;
    std::function<void(Holdings&)> fill;
    A admit_c;                     // a packet from C
    std::uint32_t victim = 0;      // the address evicted for C (0: none asked)
  };
  const std::vector<Case> cases = {
      {"nothing held", [](Holdings&) {}, A::kTake},
      {"room in the total",
       [](Holdings& h) {
         h.AddBytes(kA, 400);
         h.AddBytes(kB, 300);
       },
       A::kTake},
      {"its own bytes at their cap", [](Holdings& h) { h.AddBytes(kC, 600); }, A::kHoldBack},
      {"its own ids at their cap",
       [](Holdings& h) {
         for (int i = 0; i < 5; ++i) h.AddId(kC);
       },
       A::kHoldBack},
      // Two addresses fill the total, one with bytes and one with ids
      // (5 x 96 = 480); C holds nothing, under its share of 1000 / 2.
      {"the total full, C under its share",
       [](Holdings& h) {
         h.AddBytes(kA, 599);
         for (int i = 0; i < 4; ++i) h.AddId(kB);
         h.AddBytes(kB, 20);
       },
       A::kEvictFirst, kA},
      {"the total full, the one with ids holding the most",
       [](Holdings& h) {
         h.AddBytes(kA, 300);
         for (int i = 0; i < 4; ++i) h.AddId(kB);
         h.AddBytes(kB, 200);
         h.AddBytes(kC, 120);
       },
       A::kEvictFirst, kB},
      // Three hold 1000 together: the share is 333, and C holds 400.
      {"the total full, C over its share",
       [](Holdings& h) {
         h.AddBytes(kA, 300);
         h.AddBytes(kB, 300);
         h.AddBytes(kC, 400);
       },
       A::kHoldBack},
      {"the total full, C at exactly its share",
       [](Holdings& h) {
         h.AddBytes(kA, 500);
         h.AddBytes(kC, 500);
       },
       A::kHoldBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holdings h(Small());
    c.fill(h);
    ExpectConsistent(h, {kA, kB, kC});
    EXPECT_EQ(h.Admit(kC), c.admit_c);
    if (c.victim != 0) {
      EXPECT_EQ(h.Victim(kC), c.victim);
      // The one evicted holds at least its share: C never is.
      EXPECT_GE(h.weight(c.victim), h.FairShare());
      EXPECT_LT(h.weight(kC), h.FairShare());
    }
  }
  Holdings alone(Small());
  alone.AddBytes(kA, 500);
  EXPECT_EQ(alone.Victim(kA), std::nullopt) << "nobody else holds anything";
}

// A removal says when a held-back connection may go on: its address fell
// under its own resume mark (and is not over its share of a full total),
// the total fell to its resume mark, an address stopped holding (every
// share grew), or the address's last ready packet was taken.
TEST(HoldingsTest, RemovalsSayWhenAHeldBackAddressMayGoOn) {
  struct Step {
    std::uint32_t ip;
    std::size_t bytes;  // removed
    bool wakes;
    const char* why;
  };
  struct Case {
    const char* what;
    std::function<void(Holdings&)> fill;
    std::uint32_t held_back;
    std::vector<Step> steps;  // after the last, the held-back one may go on
  };
  const std::vector<Case> cases = {
      {"its own resume mark",
       [](Holdings& h) {
         h.AddBytes(kA, 600);  // at its own cap
         h.AddBytes(kB, 500);
       },
       kA,
       {{kA, 300, false, "still over its resume mark"}, {kA, 100, true, "at its resume mark"}}},
      // The total full: B, over its share of 1000 / 3, waits for the total
      // or for its share.
      {"one holder fewer",
       [](Holdings& h) {
         h.AddBytes(kA, 300);
         h.AddBytes(kB, 400);
         h.AddBytes(kC, 300);
       },
       kB,
       {{kA, 100, false, "nobody gets a larger share"},
        {kC, 300, true, "one holder fewer: the share is 500"}}},
      {"the total's resume mark",
       [](Holdings& h) {
         h.AddBytes(kA, 300);
         h.AddBytes(kB, 300);
         for (int i = 0; i < 4; ++i) h.AddId(kC);  // 384, over its share of 333
       },
       kC,
       {{kA, 100, false, "the total at 884"},
        {kB, 290, false, "the total still over its resume mark"},
        {kA, 100, true, "the total at its resume mark"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holdings h(Small());
    c.fill(h);
    h.AddHeldBack(c.held_back, 0);
    for (const Step& step : c.steps) {
      EXPECT_FALSE(h.MayResume(c.held_back)) << step.why;
      EXPECT_EQ(h.RemoveBytes(step.ip, step.bytes), step.wakes) << step.why;
    }
    EXPECT_TRUE(h.MayResume(c.held_back));
    ExpectConsistent(h, {kA, kB, kC});
  }

  Holdings ready(Small());
  ready.AddBytes(kA, 600);
  ready.AddReady(kA);
  ready.AddReady(kA);
  ready.AddHeldBack(kA, 0);
  EXPECT_FALSE(ready.RemoveReady(kA));
  EXPECT_TRUE(ready.RemoveReady(kA)) << "drained: what it waits with may drain its set";

  // Nothing held back: nobody to tell.
  Holdings none(Small());
  none.AddBytes(kA, 600);
  EXPECT_FALSE(none.RemoveBytes(kA, 600));
  EXPECT_EQ(none.total(), 0u);
  EXPECT_EQ(none.holders(), 0u);
}

TEST(HoldingsTest, AnAddressHeldBackWithoutProgressStalls) {
  Holdings h(Small());
  h.AddBytes(kA, 600);
  h.AddBytes(kB, 600);
  h.AddHeldBack(kA, 0);
  EXPECT_TRUE(h.Stalled(999).empty());
  // Its owner took some: the stall time starts again.
  EXPECT_FALSE(h.RemoveBytes(kA, 100));
  EXPECT_TRUE(h.Stalled(999).empty());
  EXPECT_TRUE(h.Stalled(1998).empty());
  EXPECT_EQ(h.Stalled(1999), std::vector<std::uint32_t>{kA}) << "B, not held back, never stalls";
  // Going on ends the watch; held back again, it starts anew.
  h.RemoveHeldBack(kA);
  EXPECT_TRUE(h.Stalled(5000).empty());
  h.AddHeldBack(kA, 6000);
  EXPECT_TRUE(h.Stalled(6999).empty());
  EXPECT_EQ(h.Stalled(7000), std::vector<std::uint32_t>{kA});

  EXPECT_FALSE(h.Forget(kA));
  EXPECT_EQ(h.held_back(), 0u);
  EXPECT_EQ(h.total(), 600u);
  ExpectConsistent(h, {kA, kB});
}

}  // namespace
}  // namespace quillmar::peerlink
