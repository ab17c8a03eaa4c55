// The start sequence: plug-ins, managed state, commands and hooks, in registration order.
#pragma once

namespace pelimo::framework {
class Application;
}

namespace pelimo::shell {

struct ManagedState;

void build(framework::Application& app, ManagedState& state);

/** Replaces the process with a fresh start of the installed executable (after the loop ended):
 *  an update may have put a new one in its place. */
int restart(char** argv, bool hidden);

}  // namespace pelimo::shell
