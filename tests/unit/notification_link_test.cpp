// How a click on a notification turns into an in-app link, and what the click path remembers.
#include "native/notification_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/pm_notification_delegate.hpp"

namespace {

using pelimo::native::notification_link;
using pelimo::native::NotificationUserInfo;
using pelimo::native::percent_encode_path_segment;
using pelimo::native::PMNotificationDelegate;

TEST(NotificationLink, UrlWinsOverMessageId) {
  // A url is returned as is; id and folder are then ignored.
  EXPECT_EQ(notification_link({.url = "/mail/inbox/m1", .id = "m2", .folder_id = "f"}), "/mail/inbox/m1");
}

TEST(NotificationLink, MessageIdWithoutFolderGoesToInboxAndIsEncoded) {
  // Without a folder the link goes to inbox, and the space in the id becomes %20.
  EXPECT_EQ(notification_link({.id = "a b"}), "/mail/inbox/a%20b");
}

TEST(NotificationLink, FolderAndIdAreEncodedFolderFirst) {
  // Each UTF-8 byte of the Cyrillic folder name becomes %XX in upper-case hex, and "/" and "?" in
  // the id are encoded too, so neither can add path parts or a query.
  EXPECT_EQ(notification_link({.id = "m/1?x", .folder_id = "Входящие"}),
            "/mail/%D0%92%D1%85%D0%BE%D0%B4%D1%8F%D1%89%D0%B8%D0%B5/m%2F1%3Fx");
}

TEST(NotificationLink, NothingWithoutUrlOrId) {
  // A folder alone gives no link; an id or a url is needed.
  EXPECT_EQ(notification_link({.folder_id = "inbox"}), std::nullopt);
  EXPECT_EQ(notification_link({}), std::nullopt);
}

TEST(NotificationLink, PercentEncodingKeepsOnlyUnreservedLettersDigitsDashUnderscore) {
  EXPECT_EQ(percent_encode_path_segment("AZaz09-_"), "AZaz09-_");
  // '.' and '~' are encoded here although URL syntax would allow them bare, and '%' itself is
  // encoded.
  EXPECT_EQ(percent_encode_path_segment(".~%/"), "%2E%7E%25%2F");
  // Built with an explicit length so the leading NUL is kept; bytes 0x00 and 0xFF both come out
  // encoded.
  EXPECT_EQ(percent_encode_path_segment(std::string("\0\xff", 2)), "%00%FF");
}

// The delegate is process-wide; each test starts from a clean one and records what the shell's
// callback receives.
std::vector<std::string> received;
// The delegate's callback is a plain function pointer, so results are collected in a global; each
// link is copied when received.
void record(const char* link) {
  received.emplace_back(link);
}

class Delegate : public ::testing::Test {
 protected:
  // shared() returns the same object to every test, so the callback is removed and remembered
  // notifications are dropped before each test.
  void SetUp() override {
    received.clear();
    delegate.install(nullptr);
    delegate.forget_all();
  }
  PMNotificationDelegate& delegate = PMNotificationDelegate::shared();
};

TEST_F(Delegate, DefaultActionDeliversTheLinkOfThatNotification) {
  delegate.install(record);
  delegate.posted(1, {.url = "/mail/inbox/one"});
  delegate.posted(2, {.url = "/mail/inbox/two"});
  // Only the clicked notification's link is delivered, and only for the "default" action.
  delegate.action_invoked(2, "default");
  EXPECT_EQ(received, std::vector<std::string>{"/mail/inbox/two"});
}

TEST_F(Delegate, OtherActionsUnknownAndClosedNotificationsDoNothing) {
  delegate.install(record);
  delegate.posted(1, {.url = "/mail/inbox/one"});
  delegate.action_invoked(1, "reply");
  delegate.action_invoked(7, "default");
  delegate.closed(1);
  // After closed(1), a default click on that id does nothing either.
  delegate.action_invoked(1, "default");
  EXPECT_TRUE(received.empty());
}

TEST_F(Delegate, ClickBeforeInstallIsKeptAndOnlyTheLastOneIsDeliveredOnInstall) {
  delegate.posted(1, {.url = "/mail/inbox/one"});
  delegate.posted(2, {.id = "x y"});
  delegate.action_invoked(1, "default");
  // Both clicks happen before any callback exists.
  delegate.action_invoked(2, "default");
  EXPECT_TRUE(received.empty());
  delegate.install(record);
  // Only the last click (id 2) is delivered on install, its link built from the id "x y" as
  // /mail/inbox/x%20y.
  EXPECT_EQ(received, std::vector<std::string>{"/mail/inbox/x%20y"});
  delegate.install(record);
  // Installing again delivers nothing more: the kept click is delivered at most once.
  EXPECT_EQ(received.size(), 1U);
}

TEST_F(Delegate, ServerRestartForgetsEveryNotification) {
  delegate.install(record);
  delegate.posted(1, {.url = "/mail/inbox/one"});
  // forget_all drops the posted link, so the later click finds nothing.
  delegate.forget_all();
  delegate.action_invoked(1, "default");
  EXPECT_TRUE(received.empty());
}

TEST_F(Delegate, RemembersOnlyTheMostRecentNotifications) {
  delegate.install(record);
  const auto limit = static_cast<std::uint32_t>(PMNotificationDelegate::kRememberedNotifications);
  // Posts limit + 1 notifications. Only the oldest (id 1) is forgotten, so id 2 and the newest
  // still deliver.
  for (std::uint32_t id = 1; id <= limit + 1; ++id) delegate.posted(id, {.url = "/mail/f/" + std::to_string(id)});
  delegate.action_invoked(1, "default");
  delegate.action_invoked(2, "default");
  delegate.action_invoked(limit + 1, "default");
  EXPECT_EQ(received, (std::vector<std::string>{"/mail/f/2", "/mail/f/" + std::to_string(limit + 1)}));
}

}  // namespace
