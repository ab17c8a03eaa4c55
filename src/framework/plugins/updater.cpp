// plugin:updater: granted to the page, but this build has no update channel; every operation says so.
#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {

void register_updater_plugin(Application& app) {
  for (const char* operation : {"check", "download", "download_and_install", "install"}) {
    const std::string name = std::string("plugin:updater|") + operation;
    app.bridge().add({name, {{"rid", ArgType::Any, false}}, [name](const Invocation&, Reply reply) {
                        reply(fail("command `" + name + "` is not available: updates are not supported yet"));
                      }});
  }
}

}  // namespace pelimo::framework
