/*
 * Owns the GtkApplication, the shared web context, the bridge and the open windows, and starts
 * them once, on the first activate, command line or string action. A later command line only
 * forwards its URLs and calls the second-instance hook. Each window is wired through hooks that
 * capture its label and look the window up again, and a destroyed window moves to retired_ to be
 * freed later. Bridge events are routed to the window that carries the event's label.
 */
#include "framework/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "framework/bridge/channel.hpp"
#include "framework/web_context.hpp"

namespace pelimo::framework {
namespace {

std::string app_dir(const char* base, const std::string& id) {
  GCharPtr path(g_build_filename(base, id.c_str(), nullptr));
  return path.get();
}

}  // namespace

// G_APPLICATION_HANDLES_COMMAND_LINE sends a later launch's arguments to the running instance's
// command-line handler instead of starting a second copy.
Application::Application(AppConfig config, LaunchOptions launch)
    : config_(std::move(config)), launch_(std::move(launch)) {
  // Automation runs unique too (a test's private session bus has no other instance), but it never
  // hands its command line to another instance: see run().
  app_.reset(gtk_application_new(config_.id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
  // The desktop activates a D-Bus activatable application without a command line.
  g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
  // An event whose label has no open window is dropped.
  bridge_.set_event_sink([this](std::string_view label, std::string_view event,
                                const std::vector<std::uint64_t>& listeners, const std::string& payload) {
    if (Window* target = window(label)) deliver_event(target->web_view(), event, listeners, payload);
  });
}

// Windows go first, before the context their views were created with is released.
Application::~Application() {
  windows_.clear();
  retired_.clear();
  context_.reset();
}

Window* Application::window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

std::vector<Window*> Application::windows() const {
  std::vector<Window*> list;
  for (const auto& window : windows_) list.push_back(window.get());
  return list;
}

void Application::add_string_action(const std::string& name, std::function<void(std::string_view)> handler) {
  // Each handler gets its own heap block, so the pointer handed to the signal stays valid when
  // action_handlers_ grows.
  action_handlers_.push_back(std::make_unique<std::function<void(std::string_view)>>(std::move(handler)));
  GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), G_VARIANT_TYPE_STRING));
  struct Target {
    Application* app;
    std::function<void(std::string_view)>* handler;
  };
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        auto* target = static_cast<Target*>(data);
        // A missing or non-string parameter is ignored without starting the application.
        if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
        // Started for this action: the window and the setup come first.
        target->app->ensure_started();
        (*target->handler)(g_variant_get_string(parameter, nullptr));
      }),
      new Target{this, action_handlers_.back().get()},
      [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
}

int Application::run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (g_strcmp0(argv[i], kServiceFlag) == 0) {
      // Started by the bus for an action that is waiting there: without a grace period the
      // process would end before it has read the request.
      g_application_set_inactivity_timeout(G_APPLICATION(app_.get()), 10000);
    }
  }
  if (launch_.automation) {
    GErrorPtr error;
    // Registering here decides whether this process is the primary instance before
    // g_application_run could hand its arguments elsewhere.
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, out(error))) {
      std::fprintf(stderr, "%s: cannot register: %s\n", config_.name.c_str(), error ? error->message : "unknown");
      return 1;
    }
    // Handing the command line over would leave the automation client waiting for a browser that
    // never starts; fail at once instead.
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      std::fprintf(stderr, "%s: another instance runs on this session bus; automation needs its own\n",
                   config_.name.c_str());
      return 1;
    }
  }
  const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  // A failed setup exits with 1 even though the loop itself ended normally.
  return start_failed_ ? 1 : status;
}

void Application::quit() {
  // Destroying the windows releases the application's hold on the loop.
  for (Window* window : windows()) window->destroy();
  g_application_quit(G_APPLICATION(app_.get()));
}

void Application::ensure_started() {
  if (started_) return;
  // Set before start() runs, so any activation reached during start() returns at the check above.
  started_ = true;
  start();
}

void Application::on_activate(GtkApplication*, Application* self) {
  if (!self->started_) {
    self->ensure_started();
    return;
  }
  // Activating an instance that is already started counts as another launch.
  if (self->hooks_.second_instance) self->hooks_.second_instance();
}

int Application::on_command_line(GtkApplication*, GApplicationCommandLine* line, Application* self) {
  if (!self->started_) {
    self->ensure_started();
    return 0;
  }
  // A later launch: its flags are ignored, its URLs are deep links.
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(line, &argc));
  // argv[0] is skipped: with argc 3 the span starts at argv+1 and holds 2 entries; with argc 0 it
  // starts at argv and is empty.
  const LaunchOptions later = parse_launch_options(std::span<const char* const>(
      const_cast<const char* const*>(argv.get()) + std::min(argc, 1), static_cast<size_t>(std::max(argc - 1, 0))));
  if (!later.urls.empty() && self->hooks_.urls_received) self->hooks_.urls_received(later.urls);
  if (self->hooks_.second_instance) self->hooks_.second_instance();
  return 0;
}

void Application::start() {
  // Data and cache go to per-application directories, the user data and cache dirs each joined
  // with config_.id.
  WebContextOptions options{app_dir(g_get_user_data_dir(), config_.id), app_dir(g_get_user_cache_dir(), config_.id),
                            config_.origin, &config_.assets};
  context_ = create_web_context(options);
  if (launch_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
  WindowConfig main = config_.main_window;
  // Only this copy changes, so config_.main_window keeps its configured visibility.
  if (launch_.hidden) main.visible = false;
  open_window(main);
  // A setup failure is printed, start_failed_ makes run() return 1, and quit() destroys the
  // windows and stops the application.
  if (!hooks_.setup) return;
  if (auto ready = hooks_.setup(); !ready) {
    std::fprintf(stderr, "%s: %s\n", config_.name.c_str(), ready.error().message.c_str());
    start_failed_ = true;
    quit();
  }
}

void Application::open_window(const WindowConfig& config) {
  WindowHooks hooks;
  // The hooks capture the label, not the Window, so a hook that fires after the window is gone
  // finds nothing and does nothing.
  const std::string label = config.label;
  hooks.close_requested = [this, label] {
    Window* target = window(label);
    // False when the window is gone or no application hook is set; otherwise the application
    // hook's answer.
    return target && hooks_.close_requested && hooks_.close_requested(*target);
  };
  hooks.page_loaded = [this, label] {
    if (Window* target = window(label); target && hooks_.page_loaded) hooks_.page_loaded(*target);
  };
  // Listeners belong to the page that registered them; a reload's page registers its own.
  hooks.page_committed = [this, label] { bridge_.forget(label); };
  hooks.destroyed = [this, label] {
    bridge_.forget(label);
    if (Window* target = window(label)) remove_window(target);
  };
  auto window = std::make_unique<Window>(app_.get(), config, context_.get(), launch_.automation, std::move(hooks));
  apply_render_policy(window->web_view(), launch_.gpu);
  release_memory_when_hidden(window->web_view());
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->web_view());
  attach_bridge(bridge_, content, window->web_view(), label, config_.origin);
  const std::string pattern = config_.origin.origin() + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  for (const auto& source : page_scripts_) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // Window hooks run before the first load, so they can adjust the view before the start page
  // arrives.
  for (const auto& hook : window_hooks_) hook(*window);
  window->load(config_.origin.url(config.start_path));
  if (config.visible) window->show();
  // The window joins windows_ only after it is loaded and shown, so window(label) does not find it
  // during its own setup.
  windows_.push_back(std::move(window));
}

void Application::remove_window(Window* window) {
  // Called from the window's destroy signal: the wrapper is freed later, never inside its own signal.
  const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
  if (found == windows_.end()) return;
  // Moving it to retired_ keeps the Window alive until the destructor clears that list.
  retired_.push_back(std::move(*found));
  windows_.erase(found);
}

void Application::on_automation_started(WebKitWebContext*, void* session_pointer, Application* self) {
  auto* session = WEBKIT_AUTOMATION_SESSION(session_pointer);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config_.name.c_str());
  webkit_application_info_set_version(info, WEBKIT_MAJOR_VERSION, WEBKIT_MINOR_VERSION, WEBKIT_MICRO_VERSION);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, Application* app) {
                     // Automation drives the existing main window instead of opening a new one,
                     // and gets null once that window has been closed.
                     Window* main = app->window(app->config_.main_window.label);
                     return main ? main->web_view() : nullptr;
                   }),
                   self);
}

}  // namespace pelimo::framework
