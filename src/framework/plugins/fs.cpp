// plugin:fs: file access for the page. Reads stay inside the application's own folders; writes go
// only to a file the user chose in the save dialog during this run, once each.
#include <gio/gio.h>
#include <glib/gstdio.h>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {
namespace {

// Reads the whole file into memory in one call; the string is built with an explicit length, so
// files containing NUL bytes come back intact.
Result<std::string> read_bytes(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GErrorPtr error;
  if (!g_file_get_contents(path.c_str(), &contents, &length, out(error))) {
    return fail(std::string("cannot read ") + path + ": " + (error ? error->message : "unknown error"));
  }
  // `owned` frees the GLib buffer when the function returns, after the bytes have been copied into
  // the std::string.
  GCharPtr owned(contents);
  return std::string(contents, length);
}

Answer write_bytes(const std::string& path, const std::string& bytes) {
  GErrorPtr error;
  if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), out(error))) {
    return fail(std::string("cannot write ") + path + ": " + (error ? error->message : "unknown error"));
  }
  return json::null();
}

// Any character outside the base64 alphabet, padding and line breaks is rejected before decoding,
// so malformed data fails instead of being decoded.
Result<std::string> decode_base64(const std::string& text) {
  for (char c : text) {
    const bool valid = g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r';
    if (!valid) return fail("invalid argument `data` of command `plugin:fs|write_file`: expected base64 text");
  }
  gsize length = 0;
  GCharPtr raw(reinterpret_cast<gchar*>(g_base64_decode(text.c_str(), &length)));
  // With length 0 the result is an empty string, whatever the decoder returned.
  return std::string(raw.get() ? raw.get() : "", length);
}

Answer read_dir(const std::string& path) {
  GObjectPtr<GFile> dir(g_file_new_for_path(path.c_str()));
  GErrorPtr error;
  // NOFOLLOW_SYMLINKS reports each entry as itself: a link shows isSymlink true and neither
  // isDirectory nor isFile, even when it points to a folder.
  GObjectPtr<GFileEnumerator> entries(g_file_enumerate_children(
      dir.get(),
      G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_IS_SYMLINK,
      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, out(error)));
  if (!entries) return fail(std::string("cannot read directory ") + path + ": " + (error ? error->message : ""));
  JsonArray* list = json_array_new();
  for (;;) {
    GErrorPtr next_error;
    GObjectPtr<GFileInfo> info(g_file_enumerator_next_file(entries.get(), nullptr, out(next_error)));
    // A null info ends the listing, and the entries gathered so far are answered.
    if (!info) break;
    JsonObject* entry = json_object_new();
    json_object_set_string_member(entry, "name", g_file_info_get_name(info.get()));
    const auto type = g_file_info_get_file_type(info.get());
    json_object_set_boolean_member(entry, "isDirectory", type == G_FILE_TYPE_DIRECTORY);
    json_object_set_boolean_member(entry, "isFile", type == G_FILE_TYPE_REGULAR);
    json_object_set_boolean_member(entry, "isSymlink", g_file_info_get_is_symlink(info.get()));
    json_array_add_object_element(list, entry);
  }
  // The node takes its own reference to the array, so the local reference is dropped.
  json::NodePtr node(json_node_init_array(json_node_alloc(), list));
  json_array_unref(list);
  return node;
}

}  // namespace

void register_fs_plugin(Application& app, FsScope scope, std::shared_ptr<SaveGrants> grants) {
  // The scope is moved into a shared_ptr so that every command closure shares one copy.
  auto shared = std::make_shared<FsScope>(std::move(scope));
  Bridge& bridge = app.bridge();
  // Each operation gets the scope-checked canonical path; a path outside the scope never reaches it.
  auto op = [&](const std::string& name, Schema schema,
                std::function<Answer(const std::string& path, const Invocation&)> run) {
    // `path` is put first in each operation's schema, so every op requires it as a string in
    // addition to its own arguments.
    schema.insert(schema.begin(), {"path", ArgType::String});
    bridge.add(sync_command("plugin:fs|" + name, std::move(schema),
                            [shared, run = std::move(run)](const Invocation& call) -> Answer {
                              auto path = shared->check(json::get_string(call.args, "path"));
                              // The scope's error goes back to the page as it is, naming the
                              // rejected path.
                              if (!path) return path.error();
                              return run(path.value(), call);
                            }));
  };
  op("exists", {}, [](const std::string& path, const Invocation&) -> Answer {
    return json::boolean(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
  });
  op("mkdir", {{"recursive", ArgType::Boolean, false}}, [](const std::string& path, const Invocation& call) -> Answer {
    // Recursive creation succeeds on a folder that already exists, while plain g_mkdir fails there
    // with EEXIST.
    const int status =
        json::get_bool(call.args, "recursive") ? g_mkdir_with_parents(path.c_str(), 0755) : g_mkdir(path.c_str(), 0755);
    if (status != 0) return fail("cannot create directory " + path + ": " + g_strerror(errno));
    return json::null();
  });
  op("read_dir", {}, [](const std::string& path, const Invocation&) { return read_dir(path); });
  op("read_file", {}, [](const std::string& path, const Invocation&) -> Answer {
    auto bytes = read_bytes(path);
    if (!bytes) return bytes.error();
    // Contents go to the page base64-encoded, since a JSON string cannot carry arbitrary bytes.
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size()));
    return json::string(encoded.get());
  });
  op("read_text_file", {}, [](const std::string& path, const Invocation&) -> Answer {
    auto bytes = read_bytes(path);
    if (!bytes) return bytes.error();
    // Invalid UTF-8 is refused because a JSON string must hold text; binary files are read through
    // read_file.
    if (!g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) {
      return fail("file is not UTF-8 text: " + path);
    }
    return json::string(*bytes);
  });
  // A write takes the save dialog's grant instead of the scope; the grant is spent even when the
  // write then fails, so a second attempt needs the user again.
  bridge.add(sync_command("plugin:fs|write_file", {{"path", ArgType::String}, {"data", ArgType::String}},
                          [grants](const Invocation& call) -> Answer {
                            // The data is decoded before the grant is taken, so malformed base64
                            // fails without spending the grant.
                            auto data = decode_base64(json::get_string(call.args, "data"));
                            if (!data) return data.error();
                            auto path = grants->take_for_write(json::get_string(call.args, "path"));
                            if (!path) return path.error();
                            return write_bytes(path.value(), data.value());
                          }));
}

}  // namespace pelimo::framework
