// plugin:opener: hands URLs (within the scope's schemes) and files to the desktop's default
// applications, and decides every navigation of the web view: the application's own pages stay,
// links the user follows elsewhere go to the default application, anything else is ignored.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {
namespace {

bool in_scope(const OpenerScope& scope, const std::string& url) {
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return false;
  GCharPtr lower(g_ascii_strdown(scheme.get(), -1));
  return std::find(scope.schemes.begin(), scope.schemes.end(), lower.get()) != scope.schemes.end();
}

void launch_uri(const std::string& uri, Reply reply) {
  auto* pending = new Reply(std::move(reply));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> done(static_cast<Reply*>(data));
        GErrorPtr error;
        if (g_app_info_launch_default_for_uri_finish(result, out(error))) {
          (*done)(json::null());
        } else {
          (*done)(fail(std::string("cannot open: ") + (error ? error->message : "unknown error")));
        }
      },
      pending);
}

std::string click_script(const OpenerScope& scope) {
  std::string protocols;
  for (const auto& scheme : scope.schemes) protocols += (protocols.empty() ? "'" : ", '") + scheme + ":'";
  return R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const protocols = new Set([)JS" +
         protocols + R"JS(]);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!anchor) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(anchor.href, document.baseURI); } catch { return; }
    if (!protocols.has(url.protocol)) return;
    event.preventDefault();
    window.__PELIMO_BRIDGE__?.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)JS";
}

struct PolicyData {
  Application* app;
  OpenerScope scope;
  AssetOrigin origin;
};

/** Whether a navigation may proceed inside the web view: the application's own pages, and the
 *  empty documents a frame starts from (message frames are srcdoc documents). */
bool stays_inside(const AssetOrigin& origin, const char* uri) {
  return origin.contains(uri) || g_str_equal(uri, "about:blank") || g_str_equal(uri, "about:srcdoc");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  const auto* policy = static_cast<const PolicyData*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && stays_inside(policy->origin, uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The window never leaves the application (a link, `location`, a form or the context menu's
  // "Open Link" would strand the user on a foreign page), and a new window never opens inside
  // it. The policy does not say which frame navigates, so the rule is by destination for every
  // frame; only what the user asked for (a gesture) reaches the desktop's default application, so
  // a message frame cannot launch anything by itself. The scope's rule may send the link to the
  // page instead, or pass on less of it.
  if (uri && in_scope(policy->scope, uri) && webkit_navigation_action_is_user_gesture(action)) {
    const FollowedLink link =
        policy->scope.follow ? policy->scope.follow(uri) : FollowedLink{FollowedLink::To::System, uri};
    if (link.to == FollowedLink::To::Page) {
      deliver_deep_links(*policy->app, {link.url});
    } else {
      launch_uri(link.url, [](Answer) {});
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void register_opener_plugin(Application& app, OpenerScope scope, std::shared_ptr<const SaveGrants> saved) {
  auto shared = std::make_shared<OpenerScope>(std::move(scope));
  app.add_page_script(click_script(*shared));
  auto policy = std::make_shared<PolicyData>(PolicyData{&app, *shared, app.config().origin});
  app.on_window_created([policy](Window& window) {
    g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), policy.get());
  });
  app.bridge().add(
      {"plugin:opener|open_url", {{"url", ArgType::String}}, [shared](const Invocation& call, Reply reply) {
         const std::string url = json::get_string(call.args, "url");
         if (!in_scope(*shared, url)) {
           reply(fail("url `" + url + "` is not allowed by the opener scope"));
           return;
         }
         launch_uri(url, std::move(reply));
       }});
  app.bridge().add(
      {"plugin:opener|reveal_item_in_dir", {{"path", ArgType::String}}, [saved](const Invocation& call, Reply reply) {
         // Only what the user saved: revealing an arbitrary path would tell a page what exists.
         const std::string path = json::get_string(call.args, "path");
         auto canonical = saved->saved(path);
         if (!canonical) {
           reply(canonical.error());
           return;
         }
         if (!g_file_test(canonical->c_str(), G_FILE_TEST_EXISTS)) {
           reply(fail("no such file: " + path));
           return;
         }
         GObjectPtr<GFile> file(g_file_new_for_path(canonical->c_str()));
         GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
         GCharPtr uri(g_file_get_uri(parent ? parent.get() : file.get()));
         launch_uri(uri.get(), std::move(reply));
       }});
}

}  // namespace pelimo::framework
