/*
 * Replaces a user-owned installation with the tree in an update package. installed_layout derives
 * the prefix from the running executable's resolved path, and not_user_owned decides whether that
 * prefix may be replaced. After that check, install_package writes the archive into a staging
 * folder inside the prefix, unpacks it with tar and checks what it holds. It then repoints desktop
 * entries through point_entry_at and renames each file into place. The staging folder goes away
 * through StagingDir whenever install_package returns.
 */
#include "framework/updater/package.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "framework/glib_ptr.hpp"

namespace pelimo::framework::updater {
namespace {

namespace fs = std::filesystem;

// Removes the unpacked package however the installation ends.
struct StagingDir {
  fs::path path;
  ~StagingDir() {
    std::error_code ignored;
    // A destructor cannot report an error, so a failed removal is dropped.
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

Result<void> unpack(const fs::path& archive, const fs::path& into) {
  GErrorPtr error;
  const GObjectPtr<GSubprocess> tar{g_subprocess_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE), out(error), "tar", "-xzf",
      archive.c_str(), "-C", into.c_str(), "--no-same-owner", "--no-same-permissions", nullptr)};
  if (!tar) return fail(std::string("cannot unpack the update: ") + (error ? error->message : "tar did not start"));
  GBytes* raw_stderr = nullptr;
  // Waits for tar to exit while collecting its error output, which becomes the message when tar
  // reports failure.
  if (!g_subprocess_communicate(tar.get(), nullptr, nullptr, nullptr, &raw_stderr, out(error))) {
    return fail(std::string("cannot unpack the update: ") + (error ? error->message : "tar failed"));
  }
  const GBytesPtr errors{raw_stderr};
  if (!g_subprocess_get_successful(tar.get())) {
    gsize size = 0;
    const char* text = errors ? static_cast<const char*>(g_bytes_get_data(errors.get(), &size)) : nullptr;
    return fail("the update package is damaged: " + (text ? std::string(text, size) : std::string("tar failed")));
  }
  return {};
}

// The entry names the installed executable by its absolute path (docks match on it), so an entry
// built for another prefix is pointed at this one.
Result<void> point_entry_at(const fs::path& entry, const std::string& executable) {
  std::ifstream in(entry);
  std::stringstream rewritten;
  const std::string name = fs::path(executable).filename();
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Exec=")) {
      const auto space = line.find(' ');
      // The command is the text between "Exec=" and the first space, and the arguments after it
      // are kept. With the executable /home/u/.local/bin/pelimo, "Exec=/opt/x/bin/pelimo %U"
      // becomes "Exec=/home/u/.local/bin/pelimo %U".
      const std::string command = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
      if (fs::path(command).filename() == name) {
        line = "Exec=" + executable + (space == std::string::npos ? "" : line.substr(space));
      }
    }
    rewritten << line << '\n';
  }
  std::ofstream out(entry, std::ios::trunc);
  out << rewritten.str();
  if (!out) return fail("cannot write the update's desktop entry");
  return {};
}

}  // namespace

Result<InstallLayout> installed_layout(std::string_view executable) {
  std::error_code error;
  // canonical follows links, so a link in a bin folder gives the prefix of the copy it points to;
  // /home/u/.local/bin/pelimo gives the prefix /home/u/.local.
  const fs::path resolved = fs::canonical(fs::path(executable), error);
  if (error) return fail("cannot find the installed application: " + error.message());
  if (resolved.parent_path().filename() != "bin") {
    return fail("this copy of the application was not installed (" + resolved.string() + "); it cannot update itself");
  }
  return InstallLayout{resolved.string(), resolved.parent_path().parent_path().string()};
}

std::optional<std::string> not_user_owned(const InstallLayout& layout) {
  const fs::path prefix(layout.prefix);
  // /usr and the paths under it count as the system's, except paths that begin with /usr/local.
  const bool system_tree =
      prefix == "/usr" || (layout.prefix.starts_with("/usr/") && !layout.prefix.starts_with("/usr/local"));
  const bool writable =
      access(layout.prefix.c_str(), W_OK) == 0 && access(fs::path(layout.executable).parent_path().c_str(), W_OK) == 0;
  if (system_tree || !writable) {
    return "This installation (" + layout.executable +
           ") belongs to the system's package manager: update it through the package manager.";
  }
  return std::nullopt;
}

Result<void> install_package(const InstallLayout& layout, std::span<const std::uint8_t> archive) {
  if (auto refused = not_user_owned(layout)) return fail(*refused);
  // Beside the installed tree, so that every switch is a rename within one file system.
  GErrorPtr error;
  const std::string pattern = (fs::path(layout.prefix) / ".pelimo-update-XXXXXX").string();
  // g_mkdtemp_full fills in the XXXXXX of the copied pattern and returns that same copy, which
  // GCharPtr then frees. Mode 0700 makes the staging folder accessible only to the user.
  GCharPtr made{g_mkdtemp_full(g_strdup(pattern.c_str()), 0700)};
  if (!made) return fail("cannot prepare the update beside " + layout.prefix);
  const StagingDir staging{fs::path(made.get())};
  const fs::path package = staging.path / "package.tar.gz";
  const fs::path tree = staging.path / "tree";
  if (!g_file_set_contents(package.c_str(), reinterpret_cast<const char*>(archive.data()),
                           static_cast<gssize>(archive.size()), out(error))) {
    return fail(std::string("cannot store the update: ") + (error ? error->message : ""));
  }
  std::error_code fs_error;
  fs::create_directory(tree, fs_error);
  if (fs_error) return fail("cannot prepare the update: " + fs_error.message());
  if (auto unpacked = unpack(package, tree); !unpacked) return unpacked;

  const std::string exe_name = fs::path(layout.executable).filename();
  const fs::path new_executable = tree / "bin" / exe_name;
  // The package must hold an executable of the installed name under bin, or nothing is touched.
  if (!fs::is_regular_file(new_executable) || access(new_executable.c_str(), X_OK) != 0) {
    return fail("the update package holds no bin/" + exe_name);
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(tree, fs_error);
       !fs_error && it != fs::recursive_directory_iterator(); it.increment(fs_error)) {
    const fs::path relative = fs::relative(it->path(), tree);
    const std::string top = relative.begin()->string();
    if (it->is_symlink()) return fail("the update package holds a link: " + relative.string());
    // lib holds only the application's own web process modules (lib/pelimo), which go with the
    // executable they were built with.
    const bool own_lib =
        top == "lib" && (std::next(relative.begin()) == relative.end() || *std::next(relative.begin()) == "pelimo");
    if (top != "bin" && top != "share" && !own_lib) return fail("the update package holds " + relative.string());
    // Only regular files are collected; folders are made at the target as needed.
    if (it->is_regular_file()) files.push_back(relative);
  }
  if (fs_error) return fail("cannot read the update package: " + fs_error.message());
  for (const auto& file : files) {
    if (file.parent_path() == "share/applications" && file.extension() == ".desktop") {
      if (auto pointed = point_entry_at(tree / file, layout.executable); !pointed) return pointed;
    }
  }
  // The executable last: until it is switched, the old version is whole and runs.
  const fs::path exe_relative = fs::path("bin") / exe_name;
  // stable_partition moves bin/<name> to the end and keeps every other file in its walk order.
  std::stable_partition(files.begin(), files.end(), [&](const fs::path& file) { return file != exe_relative; });
  for (const auto& file : files) {
    const fs::path target = fs::path(layout.prefix) / file;
    fs::create_directories(target.parent_path(), fs_error);
    if (fs_error) return fail("cannot install " + file.string() + ": " + fs_error.message());
    // A failed rename stops the loop. The files renamed before it stay in the new version, while
    // the executable stays old.
    fs::rename(tree / file, target, fs_error);
    if (fs_error) return fail("cannot install " + file.string() + ": " + fs_error.message());
  }
  return {};
}

}  // namespace pelimo::framework::updater
