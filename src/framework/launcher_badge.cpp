/*
 * Publishes the launcher count over D-Bus. The constructor derives the application URI and an
 * object path from the desktop id and exports the Query method. set stores the count and
 * broadcasts Update, and on_method_call answers Query from the same stored count. Both build their
 * dictionary with properties(), so a broadcast and an answer agree. The destructor unregisters the
 * export only when registration returned a nonzero id.
 */
#include "framework/launcher_badge.hpp"

#include <utility>

namespace pelimo::framework {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kEntryXml = R"xml(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg name="app_uri" type="s" direction="out"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <signal name="Update"><arg name="app_uri" type="s"/><arg name="properties" type="a{sv}"/></signal>
  </interface>
</node>)xml";

// The static is initialised once, even across threads; if the XML fails to parse, both node and
// info are null and the constructor skips the export.
GDBusInterfaceInfo* entry_interface_info() {
  // Parsed once; the node info lives as long as the process, like the interface it describes.
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kEntryXml, nullptr);
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

}  // namespace

LauncherBadge::LauncherBadge(GObjectPtr<GDBusConnection> bus, const std::string& desktop_id)
    : bus_(std::move(bus)), app_uri_("application://" + desktop_id + ".desktop") {
  // Listeners match on the application URI; the object path only has to be a valid, stable one.
  object_path_ = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri_.c_str()));
  // Static because GDBus keeps this pointer while the object is exported; only the method-call
  // slot is set.
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  GDBusInterfaceInfo* info = entry_interface_info();
  // Without the export a late dock sees no count until the next change; the signal still works.
  if (bus_ && info != nullptr) {
    // this is the user data of the registration, so the destructor removes it before the object
    // goes away.
    object_id_ =
        g_dbus_connection_register_object(bus_.get(), object_path_.c_str(), info, &vtable, this, nullptr, nullptr);
  }
}

LauncherBadge::~LauncherBadge() {
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

GVariant* LauncherBadge::properties() const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(static_cast<gint64>(count_)));
  // A count of 0 sets count-visible to false, which is how set(0) hides the badge.
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count_ > 0));
  // The builder returns a floating variant, which the "@a{sv}" slot of g_variant_new consumes.
  return g_variant_builder_end(&properties);
}

Result<void> LauncherBadge::set(std::uint64_t count) {
  // Without a bus, set fails before storing anything, so count_ keeps its old value.
  if (!bus_) return fail("no session bus");
  // Stored before the signal is sent, so Query reports the new count even if the emit fails.
  count_ = count;
  GErrorPtr error;
  // A null destination broadcasts the signal to every listener on the bus.
  if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, object_path_.c_str(), kInterface, "Update",
                                     g_variant_new("(s@a{sv})", app_uri_.c_str(), properties()), out(error))) {
    return fail(error ? error->message : "could not announce the launcher badge");
  }
  return {};
}

void LauncherBadge::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  const auto* badge = static_cast<const LauncherBadge*>(self);
  // Any method name other than Query gets an UnknownMethod error.
  if (g_strcmp0(method, "Query") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
    return;
  }
  // The reply is the (s a{sv}) pair declared as Query's out arguments, built from the current
  // count.
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(s@a{sv})", badge->app_uri_.c_str(), badge->properties()));
}

}  // namespace pelimo::framework
