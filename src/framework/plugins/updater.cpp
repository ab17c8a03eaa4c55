// plugin:updater: asks the update endpoint for a newer version, downloads its package, checks the
// minisign signature against the build's key and switches the package in (updater/package.hpp).
// Network and disk work runs on worker threads; offers are kept on the main thread by id.
#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <vector>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/updater/minisign.hpp"
#include "framework/updater/offer.hpp"
#include "framework/updater/package.hpp"
#include "framework/updater/release.hpp"
#include "framework/worker.hpp"

namespace pelimo::framework {
namespace {

using updater::UpdateOffer;

constexpr const char* kTarget = "linux";
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#elif defined(__arm__)
constexpr const char* kArch = "armv7";
#else
constexpr const char* kArch = "unknown";
#endif

constexpr guint kCheckTimeoutSeconds = 30;
constexpr guint kDownloadTimeoutSeconds = 600;
constexpr gsize kMaxReplyBytes = 1 << 20;
constexpr gsize kMaxPackageBytes = gsize{1} << 30;

struct Fetched {
  guint status = 0;
  std::vector<std::uint8_t> body;
};

// One GET on the calling (worker) thread, with its own session. The body is read in pieces and the
// read stops as soon as it passes `max_bytes` (or the announced length does), so an endpoint cannot
// make the updater hold more than that.
Result<Fetched> http_get(const std::string& url, guint timeout_seconds, gsize max_bytes) {
  const GObjectPtr<SoupSession> session{soup_session_new_with_options("timeout", timeout_seconds, nullptr)};
  const GObjectPtr<SoupMessage> message{soup_message_new("GET", url.c_str())};
  if (!message) return fail("the update address is not valid: " + url);
  GErrorPtr error;
  const GObjectPtr<GInputStream> stream{soup_session_send(session.get(), message.get(), nullptr, out(error))};
  if (!stream) return fail("the update service cannot be reached: " + std::string(error ? error->message : url));
  const Error too_large = fail("the update service's answer is too large");
  SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > static_cast<goffset>(max_bytes)) {
    return too_large;
  }
  Fetched fetched;
  fetched.status = soup_message_get_status(message.get());
  constexpr gsize kPiece = 64 * 1024;
  std::vector<std::uint8_t> piece(kPiece);
  while (true) {
    const gssize got = g_input_stream_read(stream.get(), piece.data(), piece.size(), nullptr, out(error));
    if (got < 0) return fail("the update service's answer broke off: " + std::string(error->message));
    if (got == 0) break;
    if (fetched.body.size() + static_cast<gsize>(got) > max_bytes) return too_large;
    fetched.body.insert(fetched.body.end(), piece.begin(), piece.begin() + got);
  }
  return fetched;
}

// Shared, so results move between threads without copying a package (and without GCC 12's false
// -Wfree-nonheap-object on a vector inside a variant).
using Package = std::shared_ptr<const std::vector<std::uint8_t>>;

struct UpdaterState {
  UpdaterConfig config;
  std::map<std::int64_t, UpdateOffer> offers;
  std::map<std::int64_t, Package> downloaded;  // verified packages by offer
  std::int64_t next_rid = 1;
  bool installing = false;
};

json::NodePtr describe(std::int64_t rid, const UpdateOffer& offer, const std::string& current) {
  json::ObjectPtr object{json_object_new()};
  json_object_set_int_member(object.get(), "rid", rid);
  json_object_set_string_member(object.get(), "currentVersion", current.c_str());
  json_object_set_string_member(object.get(), "version", offer.version.c_str());
  json_object_set_string_member(object.get(), "date", offer.date.c_str());
  json_object_set_string_member(object.get(), "body", offer.notes.c_str());
  auto raw = json::parse(offer.raw_json);
  json_object_set_member(object.get(), "rawJson", raw ? raw->release() : json_node_new(JSON_NODE_NULL));
  return json::object(std::move(object));
}

// Downloads an offer's package and checks its signature and what the signature vouches for: the
// reply's version is not signed, so a package signed as another release is refused (worker thread).
Result<Package> fetch_verified(const UpdateOffer& offer, const minisign::PublicKey& key,
                               const std::string& current_version) {
  auto fetched = http_get(offer.url, kDownloadTimeoutSeconds, kMaxPackageBytes);
  if (!fetched) return fetched.error();
  if (fetched->status != 200) {
    return fail("the update could not be downloaded (HTTP " + std::to_string(fetched->status) + ")");
  }
  auto verified = minisign::verify(key, offer.signature, fetched->body);
  if (!verified) return fail("the update was refused: " + verified.error().message);
  const updater::ExpectedRelease expected{offer.version, kTarget, kArch, current_version};
  if (auto release = updater::check_release(*verified, expected); !release) {
    return fail("the update was refused: " + release.error().message);
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(fetched->body));
}

}  // namespace

void register_updater_plugin(Application& app, UpdaterConfig config) {
  auto state = std::make_shared<UpdaterState>();
  state->config = std::move(config);
  Bridge& bridge = app.bridge();

  // Everything that needs the build's key fails plainly when the build has none.
  auto key = [state]() -> Result<minisign::PublicKey> {
    if (state->config.pubkey.empty()) return fail("this build has no update key: updates are turned off");
    return minisign::parse_encoded_public_key(state->config.pubkey);
  };
  auto find = [state](JsonObject* args) -> Result<UpdateOffer> {
    const auto found = state->offers.find(json::get_int(args, "rid", -1));
    if (found == state->offers.end()) return fail("no such update: check for updates again");
    return found->second;
  };

  bridge.add({"plugin:updater|check", {}, [state, key](const Invocation&, Reply reply) {
                if (auto checked = key(); !checked) return reply(checked.error());
                const auto& c = state->config;
                const std::string url = updater::fill_endpoint(c.endpoint, kTarget, kArch, c.current_version);
                run_on_worker<std::optional<UpdateOffer>>(
                    [url, current = c.current_version]() -> Result<std::optional<UpdateOffer>> {
                      auto fetched = http_get(url, kCheckTimeoutSeconds, kMaxReplyBytes);
                      if (!fetched) return fetched.error();
                      if (fetched->status == 204) return std::optional<UpdateOffer>{};
                      if (fetched->status != 200) {
                        return fail("the update service answered HTTP " + std::to_string(fetched->status));
                      }
                      const std::string text(fetched->body.begin(), fetched->body.end());
                      return updater::read_offer(text, kTarget, kArch, current);
                    },
                    [state, reply](Result<std::optional<UpdateOffer>> offer) {
                      if (!offer) return reply(offer.error());
                      if (!*offer) return reply(json::null());
                      const std::int64_t rid = state->next_rid++;
                      state->offers.emplace(rid, **offer);
                      reply(describe(rid, **offer, state->config.current_version));
                    });
              }});

  // Download, verify and (for the two installing operations) switch the package in, on a worker.
  auto run = [state, key, find](const Invocation& call, Reply reply, bool download, bool install) {
    auto trusted = key();
    if (!trusted) return reply(trusted.error());
    auto offer = find(call.args);
    if (!offer) return reply(offer.error());
    const std::int64_t rid = json::get_int(call.args, "rid", -1);
    Package kept;
    if (!download) {
      const auto found = state->downloaded.find(rid);
      if (found == state->downloaded.end()) return reply(fail("the update has not been downloaded"));
      kept = found->second;
    }
    if (install && state->installing) return reply(fail("an update is being installed already"));
    if (install) state->installing = true;
    run_on_worker<Package>(
        [offer = *offer, key = *trusted, kept = std::move(kept), install, executable = state->config.executable,
         current = state->config.current_version]() -> Result<Package> {
          Package package = kept;
          if (!package) {
            auto fetched = fetch_verified(offer, key, current);
            if (!fetched) return fetched.error();
            package = *fetched;
          }
          if (!install) return package;
          auto layout = updater::installed_layout(executable);
          if (!layout) return layout.error();
          if (auto installed = updater::install_package(*layout, *package); !installed) return installed.error();
          return Package{};
        },
        [state, reply, rid, install](Result<Package> done) {
          if (install) state->installing = false;
          if (!done) return reply(done.error());
          if (install) {
            state->downloaded.erase(rid);
          } else {
            state->downloaded[rid] = *done;
          }
          reply(json::null());
        });
  };
  // The page may pass a channel for progress events; none are sent, the answer says when it is done.
  const Schema with_rid{{"rid", ArgType::UInt32}, {"onEvent", ArgType::Any, false}};
  bridge.add({"plugin:updater|download", with_rid,
              [run](const Invocation& call, Reply reply) { run(call, std::move(reply), true, false); }});
  bridge.add({"plugin:updater|install", with_rid,
              [run](const Invocation& call, Reply reply) { run(call, std::move(reply), false, true); }});
  bridge.add({"plugin:updater|download_and_install", with_rid,
              [run](const Invocation& call, Reply reply) { run(call, std::move(reply), true, true); }});
}

}  // namespace pelimo::framework
