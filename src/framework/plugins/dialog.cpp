// plugin:dialog: native message and file dialogs; the page's alert and confirm use the message one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {
namespace {

// A dialog gets the calling window as parent only while that window is visible; a hidden or
// unknown window yields nullptr, so the dialog stands alone instead of attaching to something the
// user cannot see.
GtkWindow* parent_of(Application& app, std::string_view label) {
  Window* window = app.window(label);
  return window && window->is_visible() ? window->gtk_window() : nullptr;
}

// Any kind other than these two shows as an information message.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

/** Shows a message dialog and calls `done` with whether the user accepted it. */
void show_message(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                  const std::string& message, std::function<void(bool)> done) {
  // Modal and destroyed with its parent; the message goes through "%s" so percent signs in page
  // text are not read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, buttons, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The callback lives on the heap because it must outlive this call; the destroy notifier passed
  // to g_signal_connect_data deletes it when the handler is disconnected, which happens when the
  // dialog is destroyed.
  auto* callback = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
        auto* cb = static_cast<std::function<void(bool)>*>(data);
        // Only OK accepts: Cancel, closing the window or Escape give other responses and count as
        // declined.
        const bool accepted = response == GTK_RESPONSE_OK;
        (*cb)(accepted);
        // Destroying the dialog after `done` runs also frees the callback, so `cb` must not be
        // touched after this line.
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

// Filters are optional and loosely typed (the schema takes Any): a non-array `filters`, non-object
// entries and non-string extensions are skipped rather than failing the call. Example: {name:
// "Images", extensions: ["png", "jpg"]} becomes a filter named Images with patterns *.png and
// *.jpg.
void add_filters(GtkFileChooser* chooser, JsonObject* args) {
  if (!json::has(args, "filters")) return;
  JsonNode* node = json_object_get_member(args, "filters");
  if (!JSON_NODE_HOLDS_ARRAY(node)) return;
  JsonArray* filters = json_node_get_array(node);
  for (guint i = 0; i < json_array_get_length(filters); ++i) {
    JsonNode* entry = json_array_get_element(filters, i);
    if (!JSON_NODE_HOLDS_OBJECT(entry)) continue;
    JsonObject* object = json_node_get_object(entry);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, json::get_string(object, "name").c_str());
    if (json::has(object, "extensions") && JSON_NODE_HOLDS_ARRAY(json_object_get_member(object, "extensions"))) {
      JsonArray* extensions = json_object_get_array_member(object, "extensions");
      for (guint j = 0; j < json_array_get_length(extensions); ++j) {
        JsonNode* ext = json_array_get_element(extensions, j);
        if (JSON_NODE_HOLDS_VALUE(ext) && json_node_get_value_type(ext) == G_TYPE_STRING) {
          gtk_file_filter_add_pattern(filter, ("*." + std::string(json_node_get_string(ext))).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void choose_file(Application& app, const Invocation& call, Reply reply, std::shared_ptr<SaveGrants> grants) {
  // Save is recognised by having grants: open passes nullptr, save passes the shared SaveGrants.
  const bool save = grants != nullptr;
  const bool directory = json::get_bool(call.args, "directory");
  const bool multiple = json::get_bool(call.args, "multiple");
  const auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      json::get_string(call.args, "title").c_str(), parent_of(app, call.window_label), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  // Save never allows several selections, whatever `multiple` says.
  gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::string default_path = json::get_string(call.args, "defaultPath");
  // A page may propose a name, and a folder only when it is not a hidden one: the user is not to
  // be walked into ~/.config by a default answer.
  const bool folder_allowed = g_path_is_absolute(default_path.c_str()) && !has_hidden_component(default_path);
  // An allowed existing folder becomes the current folder. For save, any other path is split:
  // /home/u/report.txt proposes the name report.txt and opens in /home/u only when the folder is
  // allowed. Open ignores any other defaultPath.
  if (!default_path.empty()) {
    if (folder_allowed && g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else if (save) {
      GCharPtr dir(g_path_get_dirname(default_path.c_str()));
      GCharPtr base(g_path_get_basename(default_path.c_str()));
      if (folder_allowed) gtk_file_chooser_set_current_folder(chooser, dir.get());
      gtk_file_chooser_set_current_name(chooser, base.get());
    }
  }
  add_filters(chooser, call.args);
  // Pending carries what the response handler needs; it is held by a raw pointer until the handler
  // adopts it.
  struct Pending {
    Reply reply;
    bool multiple;
    std::shared_ptr<SaveGrants> grants;
  };
  auto* pending = new Pending{std::move(reply), multiple && !save, std::move(grants)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     // Ownership of Pending returns here, so it is freed when the handler ends;
                     // the native dialog, created with its own reference, is released at the end.
                     std::unique_ptr<Pending> done(static_cast<Pending*>(data));
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* it = files; it; it = it->next) paths.emplace_back(static_cast<char*>(it->data));
                       g_slist_free_full(files, g_free);
                     }
                     // Cancelling, or accepting with no files, answers null.
                     if (paths.empty()) {
                       done->reply(json::null());
                     } else if (done->grants) {
                       // A saved path is answered only once SaveGrants accepts it, so the page
                       // receives the canonical path that write_file will take once; a refused
                       // path, such as one in a hidden folder, answers the error instead.
                       auto granted = done->grants->grant(paths.front());
                       done->reply(granted ? Answer(json::string(*granted)) : Answer(granted.error()));
                     } else if (done->multiple) {
                       done->reply(json::strings(paths));
                     } else {
                       done->reply(json::string(paths.front()));
                     }
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Any other script dialog type is left to WebKit's default handling by returning FALSE.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // Answer asynchronously: the page waits, the main loop does not.
  webkit_script_dialog_ref(dialog);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) && gtk_widget_get_visible(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  show_message(parent, GTK_MESSAGE_INFO, type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
               "", webkit_script_dialog_get_message(dialog), [dialog, type](bool accepted) {
                 if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
                 webkit_script_dialog_close(dialog);
                 webkit_script_dialog_unref(dialog);
               });
  // TRUE tells WebKit the dialog is handled, so it shows none of its own.
  return TRUE;
}

}  // namespace

void register_dialog_plugin(Application& app, std::shared_ptr<SaveGrants> grants) {
  Bridge& bridge = app.bridge();
  // Each window reported here routes its page's alert and confirm through show_message.
  app.on_window_created([](Window& window) {
    g_signal_connect(window.web_view(), "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  });
  const Schema message_schema{
      {"message", ArgType::String}, {"title", ArgType::String, false}, {"kind", ArgType::String, false}};
  // The message command answers null whether the user pressed OK or closed the dialog.
  bridge.add({"plugin:dialog|message", message_schema, [&app](const Invocation& call, const Reply& reply) {
                show_message(parent_of(app, call.window_label), message_type(json::get_string(call.args, "kind")),
                             GTK_BUTTONS_OK, json::get_string(call.args, "title"),
                             json::get_string(call.args, "message"), [reply](bool) { reply(json::null()); });
              }});
  const Schema file_schema{{"title", ArgType::String, false},
                           {"defaultPath", ArgType::String, false},
                           {"directory", ArgType::Boolean, false},
                           {"multiple", ArgType::Boolean, false},
                           {"filters", ArgType::Any, false}};
  bridge.add({"plugin:dialog|open", file_schema,
              [&app](const Invocation& call, Reply reply) { choose_file(app, call, std::move(reply), nullptr); }});
  // Only save receives the grants, so only paths from a save dialog can become writable.
  bridge.add({"plugin:dialog|save", file_schema, [&app, grants](const Invocation& call, Reply reply) {
                choose_file(app, call, std::move(reply), grants);
              }});
}

}  // namespace pelimo::framework
