// The checks `send_link_notification` makes before and while posting.
#include "notifications/link_notification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using pelimo::notifications::is_valid_notification_link;
using pelimo::notifications::post_link_notification;

// `name` becomes the test name through the naming lambda; `valid` is what
// is_valid_notification_link must answer.
struct LinkCase {
  const char* name;
  std::string url;
  bool valid;
};

class NotificationLinkValidation : public ::testing::TestWithParam<LinkCase> {};

TEST_P(NotificationLinkValidation, AcceptsOnlyInAppMailLinks) {
  EXPECT_EQ(is_valid_notification_link(GetParam().url), GetParam().valid) << GetParam().url;
}

// Only paths beginning "/mail/" pass, up to 2048 bytes and without CR, LF or NUL. "/mail/" is 6
// bytes, so 2042 filler bytes make exactly 2048 (accepted) and 2043 make 2049 (refused). The "s"
// literal keeps the embedded NUL in the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationLinkValidation,
    ::testing::Values(LinkCase{"mail_root", "/mail/", true}, LinkCase{"message", "/mail/inbox/m-1", true},
                      LinkCase{"exactly_2048_bytes", "/mail/" + std::string(2048 - 6, 'a'), true},
                      LinkCase{"no_trailing_slash", "/mail", false}, LinkCase{"other_route", "/settings", false},
                      LinkCase{"absolute_web_address", "https://example.com/mail/inbox/1", false},
                      LinkCase{"scheme_relative", "//example.com/mail/", false}, LinkCase{"empty", "", false},
                      LinkCase{"line_feed", "/mail/inbox/1\nX-Injected: yes", false},
                      LinkCase{"carriage_return", "/mail/inbox/1\r", false}, LinkCase{"nul", "/mail/inbox/\0x"s, false},
                      LinkCase{"2049_bytes", "/mail/" + std::string(2049 - 6, 'a'), false}),
    [](const auto& info) { return std::string(info.param.name); });

class Posting : public ::testing::Test {
 protected:
  std::vector<std::string> posted;
  bool server_accepts = true;
  // The fake poster joins its four C strings with "|" into one comparable record per call and
  // answers with server_accepts, which tests can set to false.
  pelimo::notifications::NotificationPoster poster = [this](const char* title, const char* body, const char* url,
                                                            const char* action) {
    posted.push_back(std::string(title) + "|" + body + "|" + url + "|" + action);
    return server_accepts;
  };
};

TEST_F(Posting, PostsTitleBodyLinkAndThePagesActionLabel) {
  // Success is reported as nullopt, and the page's label is passed through untouched.
  EXPECT_EQ(post_link_notification("Anna", "Hello", "/mail/inbox/1", "Открыть", poster), std::nullopt);
  // An empty action label is replaced by "Open", as the second record shows.
  EXPECT_EQ(post_link_notification("Anna", "Hello", "/mail/inbox/2", "", poster), std::nullopt);
  EXPECT_EQ(posted, (std::vector<std::string>{"Anna|Hello|/mail/inbox/1|Открыть", "Anna|Hello|/mail/inbox/2|Open"}));
}

TEST_F(Posting, NulInActionLabelIsRefused) {
  // The error names the NUL's index: in "Op\0en" it is byte 2. Nothing is posted.
  EXPECT_EQ(post_link_notification("Anna", "Hello", "/mail/inbox/1", "Op\0en"s, poster),
            "nul byte found in provided data at position: 2");
  EXPECT_TRUE(posted.empty());
}

TEST_F(Posting, NulInTitleNamesItsBytePositionAndPostsNothing) {
  // The position is counted in bytes, not characters: "Ан" takes 4 UTF-8 bytes, so the NUL is at
  // 4.
  EXPECT_EQ(post_link_notification("Ан\0na"s, "Hello", "/mail/inbox/1", "Open", poster),
            "nul byte found in provided data at position: 4");
  EXPECT_TRUE(posted.empty());
}

TEST_F(Posting, TitleIsCheckedBeforeBody) {
  // Both title and body hold a NUL, but the title's (index 1) is the one reported; with a clean
  // title, the body's NUL is reported at 0.
  EXPECT_EQ(post_link_notification("a\0"s, "\0b"s, "/mail/", "Open", poster),
            "nul byte found in provided data at position: 1");
  EXPECT_EQ(post_link_notification("a", "\0b"s, "/mail/", "Open", poster),
            "nul byte found in provided data at position: 0");
  EXPECT_TRUE(posted.empty());
}

TEST_F(Posting, RefusedDeliveryIsReported) {
  server_accepts = false;
  // A poster answering false becomes this error even though the poster was called, once.
  EXPECT_EQ(post_link_notification("Anna", "Hello", "/mail/inbox/1", "Open", poster), "Could not deliver notification");
  EXPECT_EQ(posted.size(), 1U);
}

}  // namespace
