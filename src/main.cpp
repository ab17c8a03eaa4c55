// Pelimo's desktop shell: parse the launch, build the application from its configuration, run.
#include <span>

#include "framework/application.hpp"
#include "framework/assets.hpp"
#include "shell/config.hpp"
#include "shell/start.hpp"
#include "shell/state.hpp"

int main(int argc, char** argv) {
  using namespace pelimo;
  const auto launch = framework::parse_launch_options(std::span<const char* const>(argv + 1, argc - 1));
  shell::ManagedState state;
  int status = 0;
  bool restart = false;
  bool hidden = false;
  {
    // The application lives only in this block, so it is torn down before any restart is started;
    // the restart flags are copied out before it goes.
    framework::Application app(shell::app_config(framework::embedded_asset_table()), launch);
    shell::build(app, state);
    status = app.run(argc, argv);
    restart = app.restart_requested();
    hidden = app.restart_hidden();
  }
  // A requested restart replaces the run's exit status with whatever shell::restart returns.
  return restart ? shell::restart(argv, hidden) : status;
}
