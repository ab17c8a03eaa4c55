// The start sequence: plug-ins, managed state, commands and hooks, in registration order.
#pragma once

namespace pelimo::framework {
class Application;
}

namespace pelimo::shell {

struct ManagedState;

void build(framework::Application& app, ManagedState& state);

/** Replaces the process with a fresh start of the executable (after the loop ended). */
int restart(char** argv);

}  // namespace pelimo::shell
