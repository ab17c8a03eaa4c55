/*
 * Builds the tray menu as a flat list of dbusmenu items under one root item and exports the tree
 * with a dbusmenu server at the given object path. Each item is paired with a heap-allocated Entry
 * holding its string id and its menu, and the activation signal hands that Entry back, so a click
 * becomes a call of on_chosen_ with the id.
 */
#include "framework/tray_menu.hpp"

#include <libdbusmenu-glib/menuitem.h>

#include <utility>

namespace pelimo::framework {

Result<std::unique_ptr<TrayMenu>> TrayMenu::create(const std::string& object_path, std::vector<TrayMenuItem> items,
                                                   std::function<void(std::string_view id)> on_chosen) {
  std::unique_ptr<TrayMenu> menu(new TrayMenu(std::move(on_chosen)));
  menu->root_.reset(dbusmenu_menuitem_new());
  if (!menu->root_) return fail("tray menu: cannot create the menu");
  // Bus ids count up from 1 in the order of `items`, so the third item gets 3; the string ids
  // never go on the bus.
  int next_id = 1;
  for (auto& each : items) {
    auto entry = std::make_unique<Entry>();
    entry->menu = menu.get();
    entry->id = std::move(each.id);
    entry->item.reset(dbusmenu_menuitem_new_with_id(next_id++));
    if (!entry->item) return fail("tray menu: cannot create the item " + entry->id);
    dbusmenu_menuitem_property_set(entry->item.get(), DBUSMENU_MENUITEM_PROP_LABEL, each.text.c_str());
    dbusmenu_menuitem_property_set_bool(entry->item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(entry->item.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    // The Entry's own address is the signal data; it lives on the heap behind a unique_ptr, so
    // growing entries_ does not move it.
    entry->handler = g_signal_connect(entry->item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                      G_CALLBACK(on_item_activated), entry.get());
    dbusmenu_menuitem_child_append(menu->root_.get(), entry->item.get());
    menu->entries_.push_back(std::move(entry));
  }
  menu->server_.reset(dbusmenu_server_new(object_path.c_str()));
  if (!menu->server_) return fail("tray menu: cannot export the menu");
  dbusmenu_server_set_root(menu->server_.get(), menu->root_.get());
  return menu;
}

TrayMenu::~TrayMenu() {
  for (const auto& entry : entries_) {
    if (entry->handler != 0) g_signal_handler_disconnect(entry->item.get(), entry->handler);
  }
  // The server lets go of the root before the items go.
  server_.reset();
}

void TrayMenu::on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* entry = static_cast<const Entry*>(data);
  if (entry->menu->on_chosen_) entry->menu->on_chosen_(entry->id);
}

}  // namespace pelimo::framework
