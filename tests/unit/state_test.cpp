/*
 * Exercises the two small state holders shared between threads. PendingLink keeps at most one
 * link: store overwrites it, and take returns it and leaves the slot empty. DesktopPrefs holds the
 * close-to-tray flag, which starts true. A two-thread test checks that concurrent store and take
 * never repeat a link or bring back an older one.
 */
#include "shell/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using pelimo::shell::DesktopPrefs;
using pelimo::shell::PendingLink;

TEST(PendingLinkLock, TheLinkIsTakenOnce) {
  PendingLink link;
  EXPECT_EQ(link.take(), std::nullopt);
  link.store("/mail/inbox/m1");
  EXPECT_EQ(link.take(), "/mail/inbox/m1");
  EXPECT_EQ(link.take(), std::nullopt);
}

TEST(PendingLinkLock, ASecondClickReplacesTheFirst) {
  PendingLink link;
  link.store("/mail/inbox/m1");
  link.store("/mail/inbox/m2");
  EXPECT_EQ(link.take(), "/mail/inbox/m2");
  EXPECT_EQ(link.take(), std::nullopt);
}

TEST(PendingLinkLock, ConcurrentStoresAndTakesLoseNoLinkAndDeliverNoneTwice) {
  // Clicks arrive on the notification thread while the page takes links on the main thread.
  PendingLink link;
  constexpr int kLinks = 20000;
  std::atomic<bool> done{false};
  std::vector<int> taken;
  std::thread taker([&] {
    // Polls until the storer finishes, then drains once more so a link stored after the last poll
    // is not missed.
    while (!done.load()) {
      if (auto value = link.take()) taken.push_back(std::stoi(*value));
    }
    while (auto value = link.take()) taken.push_back(std::stoi(*value));
  });
  // Links are increasing numbers, so a strictly increasing taken list rules out duplicates and
  // stale values, and a last value of 19999 shows the final store survived.
  for (int i = 0; i < kLinks; ++i) link.store(std::to_string(i));
  done = true;
  taker.join();
  ASSERT_FALSE(taken.empty());
  // Taken links are strictly increasing (no duplicates, no resurrection) and the last one wins.
  for (size_t i = 1; i < taken.size(); ++i) EXPECT_LT(taken[i - 1], taken[i]);
  EXPECT_EQ(taken.back(), kLinks - 1);
}

TEST(DesktopPrefsLock, CloseToTrayStartsTrueAndKeepsTheLastValue) {
  DesktopPrefs prefs;
  EXPECT_TRUE(prefs.close_to_tray());
  prefs.set_close_to_tray(false);
  EXPECT_FALSE(prefs.close_to_tray());
  prefs.set_close_to_tray(true);
  EXPECT_TRUE(prefs.close_to_tray());
}
