// pm_notifications_* on the freedesktop notification server (org.freedesktop.Notifications).
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/glib_ptr.hpp"
#include "pm_notification_delegate.hpp"
#include "pm_notifications.hpp"

namespace {

using pelimo::GCharPtr;
using pelimo::GObjectPtr;
using pelimo::GVariantPtr;
using pelimo::native::NotificationUserInfo;
using pelimo::native::PMNotificationDelegate;

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// The freedesktop sound theme's name for an arriving message.
constexpr const char* kSoundName = "message-new-instant";
constexpr const char* kDefaultAction = "default";
// The desktop shell's own notification service (GNOME Shell's): it keeps the notification for the
// application, and a click activates the application's action over the bus, starting the
// executable when it is not running. A click on a freedesktop notification only reaches the
// connection that posted it, so after a quit, crash or update the link would be lost.
constexpr const char* kShellName = "org.gtk.Notifications";
constexpr const char* kShellPath = "/org/gtk/Notifications";

// The session bus, opened once; nullptr when the process has none.
GDBusConnection* session_bus() {
  static const GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
  return bus.get();
}

// Who we are to the server: the product name, and the desktop entry of the running application.
struct Identity {
  std::string app_name = "Pelimo";
  std::string desktop_entry;
};

std::mutex identity_lock;
Identity identity;

Identity current_identity() {
  const std::lock_guard guard(identity_lock);
  return identity;
}

void capture_desktop_entry() {
  std::string desktop_entry;
  if (GApplication* app = g_application_get_default(); app != nullptr) {
    if (const char* id = g_application_get_application_id(app); id != nullptr) desktop_entry = id;
  }
  const std::lock_guard guard(identity_lock);
  identity.desktop_entry = std::move(desktop_entry);
}

GVariantPtr call_sync(const char* destination, const char* path, const char* interface, const char* method,
                      GVariant* parameters, const GVariantType* reply_type) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  // The default D-Bus timeout: a wedged server fails the call instead of pinning a worker forever.
  return GVariantPtr{g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, reply_type,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)};
}

bool bus_name_owned(const char* name) {
  const GVariantPtr owned = call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"));
  if (!owned) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owned.get(), "(b)", &has_owner);
  return has_owner != FALSE;
}

bool bus_name_present(const char* name) {
  if (bus_name_owned(name)) return true;
  const GVariantPtr activatable = call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
  if (!activatable) return false;
  gsize count = 0;
  const GVariantPtr names{g_variant_get_child_value(activatable.get(), 0)};
  const std::unique_ptr<const gchar*, pelimo::Releaser<g_free>> list{g_variant_get_strv(names.get(), &count)};
  return std::any_of(list.get(), list.get() + count, [name](const gchar* each) { return g_strcmp0(each, name) == 0; });
}

// The server's capabilities; nothing when no server answers.
std::optional<std::vector<std::string>> server_capabilities() {
  const GVariantPtr reply =
      call_sync(kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
  if (!reply) return std::nullopt;
  std::vector<std::string> capabilities;
  GVariantIter* raw_iter = nullptr;
  g_variant_get(reply.get(), "(as)", &raw_iter);
  const std::unique_ptr<GVariantIter, pelimo::Releaser<g_variant_iter_free>> iter{raw_iter};
  const gchar* each = nullptr;
  while (g_variant_iter_next(iter.get(), "&s", &each)) capabilities.emplace_back(each);
  return capabilities;
}

bool has(const std::vector<std::string>& capabilities, const char* wanted) {
  return std::find(capabilities.begin(), capabilities.end(), wanted) != capabilities.end();
}

// Only a shell that is running right now: one that would be started on demand is not the
// desktop's notification service. The application must have an id (its desktop entry and bus
// name) for the shell to activate it.
bool shell_notifications_available(const Identity& who) {
  return !who.desktop_entry.empty() && bus_name_owned(kShellName);
}

bool send_through_shell(const Identity& who, const char* title, const char* body, const char* url) {
  static std::atomic<unsigned> next_id{0};
  const std::string id = "pelimo-" + std::to_string(++next_id);
  GVariantBuilder notification;
  g_variant_builder_init(&notification, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&notification, "{sv}", "title", g_variant_new_string(title));
  // The shell shows the body as plain text.
  g_variant_builder_add(&notification, "{sv}", "body", g_variant_new_string(body));
  g_variant_builder_add(&notification, "{sv}", "category", g_variant_new_string("email.arrived"));
  g_variant_builder_add(&notification, "{sv}", "default-action",
                        g_variant_new_string("app." PM_NOTIFICATIONS_OPEN_LINK_ACTION));
  g_variant_builder_add(&notification, "{sv}", "default-action-target", g_variant_new_string(url));
  const GVariantPtr reply =
      call_sync(kShellName, kShellPath, kShellName, "AddNotification",
                g_variant_new("(ssa{sv})", who.desktop_entry.c_str(), id.c_str(), &notification), G_VARIANT_TYPE("()"));
  return reply != nullptr;
}

// --- Answers from the server (main thread) -----------------------------------------------------

// The unique name of the server's current owner. Signals from anyone else are forgeries.
std::string server_owner;

void on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
  if (server_owner != owner) PMNotificationDelegate::shared().forget_all();
  server_owner = owner;
}

void on_server_vanished(GDBusConnection*, const gchar*, gpointer) {
  server_owner.clear();
  PMNotificationDelegate::shared().forget_all();
}

// Notify runs on a worker and the server's signals arrive here, on the main thread: a click can be
// handled before the worker has recorded the number the server gave its notification. While a post
// is on its way, a click (and its token) on a number not known yet is tried again for a moment.
std::atomic<int> posts_in_flight{0};
constexpr guint kEarlyClickRetryMs = 20;
constexpr int kEarlyClickTries = 50;

struct EarlyClick {
  guint32 id;
  std::string action;
  std::optional<std::string> token;
  int tries_left;
};
std::optional<std::pair<guint32, std::string>> early_token;

gboolean retry_early_click(gpointer data) {
  auto* click = static_cast<EarlyClick*>(data);
  auto& delegate = PMNotificationDelegate::shared();
  if (!delegate.knows(click->id) && --click->tries_left > 0) return G_SOURCE_CONTINUE;
  if (click->token) delegate.activation_token(click->id, *click->token);
  delegate.action_invoked(click->id, click->action);
  return G_SOURCE_REMOVE;
}

void on_server_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                      GVariant* parameters, gpointer) {
  if (server_owner.empty() || g_strcmp0(sender, server_owner.c_str()) != 0) return;
  auto& delegate = PMNotificationDelegate::shared();
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::optional<std::string> token;
    if (early_token && early_token->first == id) token = std::move(early_token->second);
    early_token.reset();
    if (!delegate.knows(id) && posts_in_flight.load() > 0) {
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, kEarlyClickRetryMs, retry_early_click,
          new EarlyClick{id, action, std::move(token), kEarlyClickTries},
          +[](gpointer data) { delete static_cast<EarlyClick*>(data); });
      return;
    }
    if (token) delegate.activation_token(id, *token);
    delegate.action_invoked(id, action);
  } else if (g_strcmp0(signal, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (!delegate.knows(id) && posts_in_flight.load() > 0) {
      early_token.emplace(id, token);
      return;
    }
    delegate.activation_token(id, token);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    PMNotificationDelegate::shared().closed(id);
  }
}

void listen_to_server(GDBusConnection* bus) {
  g_bus_watch_name_on_connection(bus, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_server_appeared,
                                 on_server_vanished, nullptr, nullptr);
  for (const char* signal : {"ActivationToken", "ActionInvoked", "NotificationClosed"}) {
    g_dbus_connection_signal_subscribe(bus, kServerName, kServerInterface, signal, kServerPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, nullptr, nullptr);
  }
}

}  // namespace

extern "C" bool pm_notifications_available(void) {
  return session_bus() != nullptr && (bus_name_present(kServerName) || bus_name_owned(kShellName));
}

extern "C" void pm_notifications_set_app_name(const char* name) {
  if (name == nullptr || *name == '\0') return;
  const std::lock_guard guard(identity_lock);
  identity.app_name = name;
}

extern "C" void pm_notifications_set_activation_callback(PMNotificationActivationCallback callback) {
  PMNotificationDelegate::shared().install_activation(callback);
}

extern "C" void pm_notifications_init(PMNotificationLinkCallback callback) {
  // The server may start after us (or be restarted), so only a missing session bus stops the
  // module; the listeners live as long as the process.
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return;
  capture_desktop_entry();
  static std::once_flag listening;
  std::call_once(listening, listen_to_server, bus);
  PMNotificationDelegate::shared().install(callback);
}

extern "C" bool pm_notifications_permission(void) {
  // There is no permission dialog here: a server that answers shows what it is sent.
  if (session_bus() == nullptr) return false;
  if (shell_notifications_available(current_identity())) return true;
  return pm_notifications_available() && server_capabilities().has_value();
}

extern "C" bool pm_notifications_send(const char* title, const char* body, const char* url, const char* action_label) {
  if (title == nullptr || body == nullptr || url == nullptr || action_label == nullptr) return false;
  if (session_bus() == nullptr) return false;
  const Identity who = current_identity();
  // A shell that refuses us (it knows no desktop entry of that name: a build run from its tree)
  // leaves the freedesktop server, whose clicks reach this process only.
  if (shell_notifications_available(who) && send_through_shell(who, title, body, url)) return true;
  if (!bus_name_present(kServerName)) return false;
  const auto capabilities = server_capabilities();
  if (!capabilities) return false;

  // A server that renders markup in the body would otherwise read a sender's "<" or "&" as markup.
  const GCharPtr escaped{has(*capabilities, "body-markup") ? g_markup_escape_text(body, -1) : g_strdup(body)};

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", action_label);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kSoundName));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("email.arrived"));
  if (!who.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(who.desktop_entry.c_str()));
  }

  posts_in_flight.fetch_add(1);
  const GVariantPtr reply =
      call_sync(kServerName, kServerPath, kServerInterface, "Notify",
                g_variant_new("(susssasa{sv}i)", who.app_name.c_str(), 0U, who.desktop_entry.c_str(), title,
                              escaped.get(), &actions, &hints, -1),
                G_VARIANT_TYPE("(u)"));
  if (reply) {
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    PMNotificationDelegate::shared().posted(id, NotificationUserInfo{.url = std::string(url)});
  }
  posts_in_flight.fetch_sub(1);
  return reply != nullptr;
}
