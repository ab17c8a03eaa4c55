/*
 * Publishes a StatusNotifierItem tray icon on the session bus. create exports the item object
 * under a bus name unique to this process and instance, claims that name and watches for the
 * watcher. Registration with the watcher needs both the owned name and a present watcher, so
 * whichever callback comes second triggers it. If the watcher vanishes, registered_ is cleared,
 * and a watcher that appears again gets the item again. Property reads are answered on demand from
 * the config. Pixbufs are converted to the ARGB byte layout that IconPixmap carries.
 */
#include "framework/tray_icon.hpp"

#include <unistd.h>

#include <utility>

namespace pelimo::framework {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// The watcher's well-known bus name also serves as its interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Every property named here is answered by on_get_property; a name it does not handle gets an
// unknown-property error.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Returns null if the XML fails to parse, which export_item reports as an error.
GDBusInterfaceInfo* item_interface_info() {
  // Parsed once; the node info lives as long as the process, like the interface it describes.
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// Each pixmap becomes one (width, height, bytes) entry; the returned variant is floating, so
// whoever embeds or returns it takes ownership.
GVariant* pixmaps_variant(const std::vector<TrayIconPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// An empty a(iiay) for the image properties this item never sets.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// The counter separates icons within one process: pid 4242 gives "…-4242-1", then "…-4242-2".
TrayIcon::TrayIcon(GObjectPtr<GDBusConnection> bus, TrayIconConfig config, std::function<void()> on_activate)
    : bus_(std::move(bus)), config_(std::move(config)), on_activate_(std::move(on_activate)) {
  static int next_item = 0;
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++next_item);
}

// The icon is exported only after it is heap-allocated, so the `this` handed to GDBus keeps its
// address; on failure, returning the error destroys the icon, and its destructor undoes whatever
// registration succeeded.
Result<std::unique_ptr<TrayIcon>> TrayIcon::create(GObjectPtr<GDBusConnection> bus, TrayIconConfig config,
                                                   std::function<void()> on_activate) {
  if (!bus) return fail("tray icon: no session bus");
  std::unique_ptr<TrayIcon> icon(new TrayIcon(std::move(bus), std::move(config), std::move(on_activate)));
  if (auto exported = icon->export_item(); !exported) return exported.error();
  return icon;
}

Result<void> TrayIcon::export_item() {
  // There is no set-property handler, so every property stays read-only.
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  GDBusInterfaceInfo* info = item_interface_info();
  if (info == nullptr) return fail("tray icon: bad interface description");
  GErrorPtr error;
  object_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, info, &vtable, this, nullptr, out(error));
  if (object_id_ == 0) return fail(std::string("tray icon: ") + (error ? error->message : "cannot export"));
  // With DO_NOT_QUEUE and no name-lost handler, a name that is already taken leaves name_owned_
  // false, and the item never registers with the watcher.
  own_id_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                         on_name_acquired, nullptr, this, nullptr);
  // A watcher that starts later (or restarts) gets the item again.
  watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             on_watcher_appeared, on_watcher_vanished, this, nullptr);
  return {};
}

// Cancelling first makes a pending registration reply arrive as CANCELLED, so its callback returns
// before it reaches the destroyed icon.
TrayIcon::~TrayIcon() {
  g_cancellable_cancel(cancellable_.get());
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (own_id_ != 0) g_bus_unown_name(own_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

void TrayIcon::register_with_watcher() {
  if (!name_owned_ || !watcher_present_) return;
  // A watcher that refuses us leaves the application running without a tray; the shell then
  // keeps the window reachable by other means.
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GErrorPtr error;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
        // On cancellation `self` may already be destroyed, so nothing of it is touched.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // we are gone
        auto* icon = static_cast<TrayIcon*>(self);
        // watcher_present_ is checked again because the watcher may have vanished while the call
        // was in flight.
        icon->registered_ = reply != nullptr && icon->watcher_present_;
        if (icon->registered_ && icon->on_registered_) icon->on_registered_();
      },
      this);
}

void TrayIcon::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* icon = static_cast<TrayIcon*>(self);
  if (g_strcmp0(method, "ProvideXdgActivationToken") == 0) {
    // The host's permission to raise a window for the click or menu choice that follows.
    const gchar* token = nullptr;
    // "&s" borrows the string from `parameters`, so it is valid only during this call; an empty
    // token is dropped.
    g_variant_get(parameters, "(&s)", &token);
    if (icon->on_activation_token_ && token != nullptr && *token != '\0') icon->on_activation_token_(token);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // Answer first: the host must not wait for the window to come up.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A right click opens the exported menu in the host; only the left click acts here.
  if (g_strcmp0(method, "Activate") == 0 && icon->on_activate_) icon->on_activate_();
}

// Returned variants are floating and pass to GDBus. Category and Status are fixed values, not
// taken from the config.
GVariant* TrayIcon::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer self) {
  const auto* icon = static_cast<TrayIcon*>(self);
  const TrayIconConfig& config = icon->config_;
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("Communications");
  if (name == "Id") return g_variant_new_string(config.id.c_str());
  if (name == "Title") return g_variant_new_string(config.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(config.icon_name.c_str());
  if (name == "IconPixmap") return pixmaps_variant(config.pixmaps);
  if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") {
    // The tooltip is (icon name, pixmaps, title, text): config.tooltip fills the title slot and
    // the text stays empty.
    return g_variant_new("(s@a(iiay)ss)", config.icon_name.c_str(), pixmaps_variant(config.pixmaps),
                         config.tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // config.menu_path must be a valid D-Bus object path for g_variant_new_object_path.
  if (name == "Menu") return g_variant_new_object_path(config.menu_path.c_str());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void TrayIcon::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* icon = static_cast<TrayIcon*>(self);
  icon->name_owned_ = true;
  icon->register_with_watcher();
}

void TrayIcon::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* icon = static_cast<TrayIcon*>(self);
  icon->watcher_present_ = true;
  icon->register_with_watcher();
}

// Only the flags are cleared; the next watcher_appeared registers again because the name is still
// owned.
void TrayIcon::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* icon = static_cast<TrayIcon*>(self);
  icon->watcher_present_ = false;
  icon->registered_ = false;
}

// A null, non-RGB or non-8-bit pixbuf yields a default-constructed TrayIconPixmap with no bytes.
TrayIconPixmap tray_icon_pixmap_from_pixbuf(GdkPixbuf* pixbuf) {
  TrayIconPixmap pixmap;
  if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return pixmap;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows can be padded past width × channels, so each row is addressed by the stride, not by the
  // packed width.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  pixmap.width = width;
  pixmap.height = height;
  // Four bytes per pixel: a 16×16 icon reserves 1024 bytes.
  pixmap.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4U);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* px = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Bytes go out as A, R, G, B; without alpha each pixel is opaque, so RGB (10, 20, 30)
      // becomes FF 0A 14 1E.
      pixmap.argb.push_back(alpha ? px[3] : 0xFF);
      pixmap.argb.push_back(px[0]);
      pixmap.argb.push_back(px[1]);
      pixmap.argb.push_back(px[2]);
    }
  }
  return pixmap;
}

}  // namespace pelimo::framework
