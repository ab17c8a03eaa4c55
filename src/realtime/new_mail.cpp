/*
 * Applies the page's rules to realtime frame data. The member helpers return "", null, nothing or
 * 0 for a missing or mistyped member, so malformed frames fall through to defaults instead of
 * failing. new_mail_notice checks the notify flag and the message id, passes the sender through
 * should_notify, chooses title and body by fallbacks, and builds the link with message_link.
 * apply_settings updates NoticeSettings from settings frames. InboxUnread keeps one unread count
 * per inbox folder, keyed by folder id, replaces an account's entries on a full folder list, and
 * sums them in total.
 */
#include "realtime/new_mail.hpp"

#include <glib.h>

#include <algorithm>
#include <limits>

#include "framework/glib_ptr.hpp"

namespace pelimo::realtime {
namespace {

// The page's folder names in links: anything else is sent to the inbox.
bool is_identifier(std::string_view value) {
  // From 1 to 128 ASCII letters, digits, '-' or '_': "archive-2" passes, while "a/b" and "" fail.
  if (value.empty() || value.size() > 128) return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; });
}

// As the page trims: white space of any script at either end.
std::string trim(std::string_view text) {
  // Takes the view with its length, so it need not end in NUL; invalid bytes become replacement
  // characters, so the walk below stays on character boundaries.
  const GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  const char* start = valid.get();
  while (*start != '\0' && g_unichar_isspace(g_utf8_get_char(start))) start = g_utf8_next_char(start);
  const char* end = start + std::char_traits<char>::length(start);
  while (end > start) {
    // Steps back one whole character; trailing white space is cut one character at a time until a
    // non-space or the start is reached.
    const char* previous = g_utf8_find_prev_char(start, end);
    if (previous == nullptr || !g_unichar_isspace(g_utf8_get_char(previous))) break;
    end = previous;
  }
  return std::string(start, end);
}

// encodeURIComponent's set: unreserved characters and !*'() stay, every other byte is escaped.
std::string encode_component(std::string_view text) {
  const std::string owned(text);
  // With FALSE, UTF-8 is not left as it is, so each non-ASCII byte becomes %XX; for example "a b"
  // becomes "a%20b".
  const GCharPtr escaped(g_uri_escape_string(owned.c_str(), "!*'()", FALSE));
  return escaped.get();
}

std::string member_string(JsonObject* object, const char* name) {
  if (object == nullptr || !json_object_has_member(object, name)) return {};
  JsonNode* node = json_object_get_member(object, name);
  // Only a JSON string counts: a number such as 5 gives "".
  if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) return {};
  return json_node_get_string(node);
}

JsonObject* member_object(JsonObject* object, const char* name) {
  if (object == nullptr || !json_object_has_member(object, name)) return nullptr;
  JsonNode* node = json_object_get_member(object, name);
  return JSON_NODE_HOLDS_OBJECT(node) ? json_node_get_object(node) : nullptr;
}

std::optional<bool> member_bool(JsonObject* object, const char* name) {
  if (object == nullptr || !json_object_has_member(object, name)) return std::nullopt;
  JsonNode* node = json_object_get_member(object, name);
  if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_BOOLEAN) return std::nullopt;
  return json_node_get_boolean(node) != FALSE;
}

std::uint32_t member_count(JsonObject* object, const char* name) {
  if (object == nullptr || !json_object_has_member(object, name)) return 0;
  JsonNode* node = json_object_get_member(object, name);
  if (!JSON_NODE_HOLDS_VALUE(node)) return 0;
  const double value = json_node_get_double(node);
  // NaN, zero and negative values give 0, fractions are cut (3.9 gives 3), and values at or above
  // the 32-bit maximum are clamped to it.
  if (!(value > 0)) return 0;
  return value >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(value);
}

}  // namespace

std::string normalize_email(std::string_view email) {
  const std::string trimmed = trim(email);
  const GCharPtr lower(g_utf8_strdown(trimmed.c_str(), -1));
  return lower.get();
}

bool should_notify(const NoticeSettings& settings, std::string_view email) {
  if (!settings.notifications) return false;
  const std::string address = normalize_email(email);
  // An empty or missing sender cannot match a muted address, so it notifies.
  if (address.empty()) return true;
  return std::none_of(settings.muted_senders.begin(), settings.muted_senders.end(),
                      [&](const std::string& muted) { return normalize_email(muted) == address; });
}

std::string message_link(std::string_view message_id, std::string_view folder_id, std::string_view user_id) {
  std::string link = "/mail/";
  // An unsafe or missing folder id goes to the inbox: folder "a/b" gives "/mail/inbox/...".
  link += is_identifier(folder_id) ? std::string(folder_id) : std::string("inbox");
  link += "/" + encode_component(message_id);
  // For example, id "m 1", folder "sent" and user "u1" give "/mail/sent/m%201?user=u1".
  if (!user_id.empty()) link += "?user=" + encode_component(user_id);
  return link;
}

std::optional<Notice> new_mail_notice(JsonObject* data, const NoticeSettings& settings, const NoticeTexts& texts,
                                      std::string_view user_id) {
  JsonObject* message = member_object(data, "message");
  // notify must be the JSON boolean true; a missing flag or the string "true" means no notice.
  if (message == nullptr || member_bool(data, "notify") != true) return std::nullopt;
  if (!json_object_has_member(message, "id")) return std::nullopt;
  JsonNode* id = json_object_get_member(message, "id");
  // The id must be a JSON string; a numeric id means no notice.
  if (!JSON_NODE_HOLDS_VALUE(id) || json_node_get_value_type(id) != G_TYPE_STRING) return std::nullopt;
  JsonObject* from = member_object(message, "from");
  if (!should_notify(settings, member_string(from, "email"))) return std::nullopt;

  Notice notice;
  // The title is the trimmed sender name, else the trimmed address, else the new_mail text; the
  // body is the subject, else the snippet, else new_mail, all untrimmed.
  notice.title = trim(member_string(from, "name"));
  if (notice.title.empty()) notice.title = trim(member_string(from, "email"));
  if (notice.title.empty()) notice.title = texts.new_mail;
  notice.body = member_string(message, "subject");
  if (notice.body.empty()) notice.body = member_string(message, "snippet");
  if (notice.body.empty()) notice.body = texts.new_mail;
  notice.link = message_link(json_node_get_string(id), member_string(message, "folderId"), user_id);
  return notice;
}

void apply_settings(NoticeSettings& settings, JsonObject* data) {
  // Each key changes only when it is present with the right type; an array replaces the whole
  // muted list and drops non-strings, so ["a@x", 3] becomes ["a@x"].
  if (auto on = member_bool(data, "notifications")) settings.notifications = *on;
  if (data == nullptr || !json_object_has_member(data, "mutedSenders")) return;
  JsonNode* node = json_object_get_member(data, "mutedSenders");
  if (!JSON_NODE_HOLDS_ARRAY(node)) return;
  std::vector<std::string> muted;
  JsonArray* list = json_node_get_array(node);
  for (guint i = 0; i < json_array_get_length(list); ++i) {
    JsonNode* each = json_array_get_element(list, i);
    if (JSON_NODE_HOLDS_VALUE(each) && json_node_get_value_type(each) == G_TYPE_STRING)
      muted.emplace_back(json_node_get_string(each));
  }
  settings.muted_senders = std::move(muted);
}

void InboxUnread::put(JsonObject* folder) {
  const std::string id = member_string(folder, "id");
  if (id.empty()) return;
  // A folder whose role is not inbox is removed, so a folder that stops being the inbox loses its
  // count.
  if (member_string(folder, "role") != "inbox") {
    inbox_.erase(id);
    return;
  }
  // The account id is kept so that apply_folders can clear that account's entries.
  inbox_[id] = Count{member_string(folder, "accountId"), member_count(folder, "unreadCount")};
}

void InboxUnread::apply_folder(JsonObject* data) {
  put(data);
}

void InboxUnread::apply_folders(JsonObject* data) {
  const std::string account = member_string(data, "accountId");
  if (account.empty() || !json_object_has_member(data, "folders")) return;
  JsonNode* node = json_object_get_member(data, "folders");
  if (!JSON_NODE_HOLDS_ARRAY(node)) return;
  // Runs only after both checks, so a malformed frame leaves the counts as they were; non-inbox
  // folders in the list are then not added back.
  std::erase_if(inbox_, [&](const auto& entry) { return entry.second.account_id == account; });
  JsonArray* list = json_node_get_array(node);
  for (guint i = 0; i < json_array_get_length(list); ++i) {
    JsonNode* each = json_array_get_element(list, i);
    if (JSON_NODE_HOLDS_OBJECT(each)) put(json_node_get_object(each));
  }
}

std::uint32_t InboxUnread::total() const {
  std::uint64_t sum = 0;
  // Summed in 64 bits so that many large counts cannot wrap before the clamp.
  for (const auto& [id, count] : inbox_) sum += count.unread;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace pelimo::realtime
