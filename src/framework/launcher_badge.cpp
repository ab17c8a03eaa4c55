#include "framework/launcher_badge.hpp"

#include <utility>

namespace pelimo::framework {

LauncherBadge::LauncherBadge(GObjectPtr<GDBusConnection> bus, const std::string& desktop_id)
    : bus_(std::move(bus)), app_uri_("application://" + desktop_id + ".desktop") {
  // Listeners match on the application URI; the object path only has to be a valid, stable one.
  object_path_ = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri_.c_str()));
}

Result<void> LauncherBadge::set(std::uint64_t count) {
  if (!bus_) return fail("no session bus");
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(static_cast<gint64>(count)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  GErrorPtr error;
  if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, object_path_.c_str(), "com.canonical.Unity.LauncherEntry",
                                     "Update", g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), out(error))) {
    return fail(error ? error->message : "could not announce the launcher badge");
  }
  return {};
}

}  // namespace pelimo::framework
