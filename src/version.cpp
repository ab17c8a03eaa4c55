// The version this executable reports and asks the update endpoint about.
#include "shell/config.hpp"

namespace pelimo::shell {

const char* const kVersion = PELIMO_VERSION;

}  // namespace pelimo::shell
