// The shell's new-mail rules while the page is gone: the same decisions and texts as the page's
// channel, and the inbox unread total from the folder events.
#include "realtime/new_mail.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/json.hpp"
#include "realtime/channel.hpp"

namespace {

using namespace pelimo;
using realtime::Notice;
using realtime::NoticeSettings;
using realtime::NoticeTexts;

// A parse failure is recorded as a test failure, and a null node comes back so the case still runs
// instead of crashing.
json::NodePtr parse(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? std::move(*parsed) : json::null();
}

// json-glib returns a borrowed object, so the node must outlive it; temporaries passed here last
// until the end of the full expression.
JsonObject* object(const json::NodePtr& node) {
  return json_node_get_object(node.get());
}

// The first text stands in whenever a title or body is missing, as the cases show; the second is
// the action label.
const NoticeTexts kTexts{"Новое письмо", "Открыть"};

struct NoticeCase {
  const char* name;
  std::string data;
  NoticeSettings settings;
  std::optional<Notice> expected;
};

class NewMailNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NewMailNotice, FollowsThePageRules) {
  const auto data = parse(GetParam().data);
  // "u-1" becomes the user query parameter on every expected link.
  const auto notice = realtime::new_mail_notice(object(data), GetParam().settings, kTexts, "u-1");
  // Presence is compared first, so the field checks run only when both sides have a notice.
  ASSERT_EQ(notice.has_value(), GetParam().expected.has_value());
  if (!notice) return;
  EXPECT_EQ(notice->title, GetParam().expected->title);
  EXPECT_EQ(notice->body, GetParam().expected->body);
  EXPECT_EQ(notice->link, GetParam().expected->link);
}

// A sender name wrapped in spaces, a mixed-case address, an id holding a space, and a subject with
// markup.
const std::string kFromZoe =
    R"({"notify":true,"message":{"id":"m 1","folderId":"f-in","subject":"Quarterly <b>figures</b>","snippet":"s",)"
    R"("from":{"name":"  Zoë ","email":"Zoe@Example.org"}}})";

// named_sender: the name is trimmed to "Zoë", the subject is kept with its markup and chosen over
// the snippet, and "m 1" becomes m%201. Muting ignores case and surrounding spaces. A blank name
// falls back to the address. A missing folder, or one that is not an identifier, becomes inbox,
// and the id has every reserved character encoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewMailNotice,
    ::testing::Values(
        NoticeCase{
            "named_sender", kFromZoe, {}, Notice{"Zoë", "Quarterly <b>figures</b>", "/mail/f-in/m%201?user=u-1"}},
        NoticeCase{"muted_sender_in_other_case", kFromZoe, {true, {" zoe@example.ORG "}}, std::nullopt},
        NoticeCase{"notifications_off", kFromZoe, {false, {}}, std::nullopt},
        NoticeCase{
            "not_to_notify", R"({"notify":false,"message":{"id":"m1","from":{"email":"a@b.c"}}})", {}, std::nullopt},
        NoticeCase{"notify_not_a_boolean", R"({"notify":"yes","message":{"id":"m1"}})", {}, std::nullopt},
        NoticeCase{"no_message_id", R"({"notify":true,"message":{"id":7}})", {}, std::nullopt},
        NoticeCase{"no_name_no_subject_no_snippet",
                   R"({"notify":true,"message":{"id":"m1","folderId":"in","from":{"name":" ","email":"a@b.c"}}})",
                   {},
                   Notice{"a@b.c", "Новое письмо", "/mail/in/m1?user=u-1"}},
        NoticeCase{"nobody_and_nothing",
                   R"({"notify":true,"message":{"id":"m1","snippet":"Hello"}})",
                   {},
                   Notice{"Новое письмо", "Hello", "/mail/inbox/m1?user=u-1"}},
        NoticeCase{"folder_that_is_no_identifier",
                   R"({"notify":true,"message":{"id":"a/b?c#d","folderId":"../x","subject":"S"}})",
                   {},
                   Notice{"Новое письмо", "S", "/mail/inbox/a%2Fb%3Fc%23d?user=u-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewMailSettings, SettingsUpdatesChangeOnlyWhatTheyCarry) {
  NoticeSettings settings{true, {"a@b.c"}};
  // Keys the update lacks leave the settings unchanged.
  realtime::apply_settings(settings, object(parse(R"({"theme":"dark"})")));
  EXPECT_TRUE(settings.notifications);
  EXPECT_EQ(settings.muted_senders, std::vector<std::string>{"a@b.c"});
  // The muted list is replaced, not merged, and the non-string entry 3 is dropped.
  realtime::apply_settings(settings, object(parse(R"({"notifications":false,"mutedSenders":["x@y.z",3]})")));
  EXPECT_FALSE(settings.notifications);
  EXPECT_EQ(settings.muted_senders, std::vector<std::string>{"x@y.z"});
}

TEST(InboxUnread, FollowsTheFolderEvents) {
  realtime::InboxUnread inbox;
  inbox.put(object(parse(R"({"id":"in1","accountId":"a1","role":"inbox","unreadCount":3})")));
  inbox.put(object(parse(R"({"id":"in2","accountId":"a2","role":"inbox","unreadCount":2})")));
  inbox.put(object(parse(R"({"id":"arc","accountId":"a1","role":"archive","unreadCount":9})")));
  // Only inbox-role folders count: 3 + 2 = 5, and the archive's 9 is ignored.
  EXPECT_EQ(inbox.total(), 5U);
  inbox.apply_folder(object(parse(R"({"id":"in1","accountId":"a1","role":"inbox","unreadCount":4})")));
  // Replacing in1's count: 4 + 2 = 6.
  EXPECT_EQ(inbox.total(), 6U);
  // An account's folders replace all it had: its inbox went, another took the role.
  inbox.apply_folders(
      object(parse(R"({"accountId":"a2","folders":[{"id":"new","accountId":"a2","role":"inbox","unreadCount":1},)"
                   R"({"id":"x","accountId":"a2","role":"sent","unreadCount":8}]})")));
  // a2's old inbox (2) is dropped and the new one (1) counted: 4 + 1 = 5; the sent folder's 8 is
  // ignored.
  EXPECT_EQ(inbox.total(), 5U);
  // A folder that is no longer the inbox stops counting; a negative count counts as none.
  inbox.apply_folder(object(parse(R"({"id":"new","accountId":"a2","role":"archive","unreadCount":1})")));
  inbox.apply_folder(object(parse(R"({"id":"in1","accountId":"a1","role":"inbox","unreadCount":-2})")));
  // new stops counting as it leaves the inbox role (5 → 4), and in1's -2 counts as 0, so the total
  // is 0.
  EXPECT_EQ(inbox.total(), 0U);
}

TEST(RealtimeBackoff, DoublesFromOneSecondUpToThirty) {
  // The delay is 1000 × 2^attempt, capped at 30000: attempt 5 would be 32000 and gives 30000.
  const unsigned expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (unsigned attempt = 0; attempt < std::size(expected); ++attempt)
    EXPECT_EQ(realtime::backoff_delay_ms(attempt), expected[attempt]) << attempt;
}

TEST(RealtimeToken, IsForgottenWhenCleared) {
  realtime::Token token(std::string("secret"));
  realtime::Token moved(std::move(token));
  // Moving the token out leaves the source empty.
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(moved.value(), "secret");
  moved.clear();
  // clear empties the token it is called on.
  EXPECT_TRUE(moved.empty());
}

}  // namespace
