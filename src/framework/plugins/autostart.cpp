// plugin:autostart: start at login through an XDG autostart entry for this executable.
#include <gio/gio.h>
#include <glib/gstdio.h>

#include "framework/application.hpp"
#include "framework/plugins/autostart_entry.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {

// The path is derived once from the configured id; all three commands share it, and enable writes
// the captured `args` into the Exec line.
void register_autostart_plugin(Application& app, std::vector<std::string> args) {
  const std::string path = autostart_entry_path(app.config().id);
  Bridge& bridge = app.bridge();
  bridge.add(sync_command("plugin:autostart|enable", {}, [&app, path, args](const Invocation&) -> Answer {
    // /proc/self/exe names the running binary itself, so the entry starts this executable however
    // it was invoked.
    GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
    if (!exe) return fail("cannot find the running executable");
    const std::string text = autostart_entry(app.config().name, exe.get(), args);
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    GErrorPtr error;
    // The autostart folder may not exist yet; only g_file_set_contents fills `error`, so a mkdir
    // failure reports the path alone.
    if (g_mkdir_with_parents(dir.get(), 0700) != 0 ||
        !g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), out(error))) {
      return fail("cannot write " + path + (error ? std::string(": ") + error->message : std::string()));
    }
    return json::null();
  }));
  bridge.add(sync_command("plugin:autostart|disable", {}, [path](const Invocation&) -> Answer {
    // An entry that is already absent (ENOENT) counts as removed, so disable can be repeated.
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT) return fail("cannot remove " + path);
    return json::null();
  }));
  bridge.add(sync_command("plugin:autostart|is_enabled", {}, [path](const Invocation&) -> Answer {
    return json::boolean(g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR));
  }));
}

}  // namespace pelimo::framework
