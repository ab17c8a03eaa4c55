// What the shell decides on its own while the page is gone, by the page's rules: whether new mail
// raises a notification and with which texts, and the inbox unread total the launcher shows.
#pragma once

#include <json-glib/json-glib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::realtime {

/** The user's choices that decide whether a sender may notify. */
struct NoticeSettings {
  bool notifications = true;
  std::vector<std::string> muted_senders;
};

/** The page's texts, in the user's language, handed over with the session. */
struct NoticeTexts {
  std::string new_mail;  // "New message": the title or body when the message gives none
  std::string open;      // the open button's label
};

struct Notice {
  std::string title;
  std::string body;
  std::string link;  // the in-app path that opens the message
};

/** Trimmed and lower-cased, the form addresses are compared in. */
std::string normalize_email(std::string_view email);

/** Notifications are on and the sender is not muted. */
bool should_notify(const NoticeSettings& settings, std::string_view email);

/** The in-app path of a message for a user: /mail/<folder or "inbox">/<id>[?user=<id>]. */
std::string message_link(std::string_view message_id, std::string_view folder_id, std::string_view user_id);

/**
 * The notification a "message.new" frame's data raises: nothing unless it asks to notify, carries
 * a message with an id and the sender may notify. The window is hidden, so the user is never
 * looking at the message.
 */
std::optional<Notice> new_mail_notice(JsonObject* data, const NoticeSettings& settings, const NoticeTexts& texts,
                                      std::string_view user_id);

/** Applies the changes of a "settings.updated" frame's data. */
void apply_settings(NoticeSettings& settings, JsonObject* data);

/** The unread counts of the inbox folders, kept current from the folder events. */
class InboxUnread {
 public:
  /** A folder record (id, accountId, role, unreadCount); folders of other roles are dropped. */
  void put(JsonObject* folder);
  /** "folder.updated": one folder record. */
  void apply_folder(JsonObject* data);
  /** "folders.updated": an account's folders replace what it had. */
  void apply_folders(JsonObject* data);
  std::uint32_t total() const;

 private:
  struct Count {
    std::string account_id;
    std::uint32_t unread = 0;
  };
  std::map<std::string, Count> inbox_;
};

}  // namespace pelimo::realtime
