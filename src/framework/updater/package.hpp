// The Linux package an update brings, and how it replaces an installation the user owns.
//
// The package is a gzip-compressed tar archive of an installation tree as `cmake --install`
// writes it (bin/pelimo, share/applications/…, share/icons/…), signed with minisign. It is unpacked
// beside the installed tree, in the same file system, and each file is switched in with a rename:
// the other files first, the executable last. A rename replaces a file whole, so a failure at any
// point leaves a working executable (the old one until the last rename), and the running process
// keeps its own copy open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace pelimo::framework::updater {

struct InstallLayout {
  std::string executable;  // <prefix>/bin/<name>, resolved
  std::string prefix;
};

/** The installation the executable at `executable` belongs to (it must sit in a "bin" folder). */
Result<InstallLayout> installed_layout(std::string_view executable);

/** The error to show when the installation is not the user's to replace (the system's package
 *  manager put it there, or the user cannot write it); nothing when it is. */
std::optional<std::string> not_user_owned(const InstallLayout& layout);

/** Unpacks a verified package beside the installation and switches it in. */
Result<void> install_package(const InstallLayout& layout, std::span<const std::uint8_t> archive);

}  // namespace pelimo::framework::updater
