// Loaded by the web engine into its web process. When the UI process sends a page the
// "release-memory" message (its window went to the tray), the process lets go of what it keeps
// only to be quick: the engine's caches and, above all, the script heap, which an idle page never
// collects on its own. The page itself, its realtime channel and its timers carry on untouched.
//
// The engine's low-memory handler does the most (caches, a full collection, the allocator's free
// pages back to the system) but is not public API: it is looked up at run time and skipped when an
// engine build does not have it, leaving a collection asked of the script engine's C API.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include "framework/glib_ptr.hpp"

namespace {

constexpr const char* kReleaseMessage = "release-memory";

// WTF::MemoryPressureHandler::singleton() and its releaseMemory(Critical, Synchronous): a member
// function takes the object first; both enums are one byte, passed as booleans.
using SingletonFn = void* (*)();
using ReleaseFn = void (*)(void*, bool, bool);
// JSSynchronousGarbageCollectForDebugging collects at once rather than hinting as
// JSGarbageCollect does.
using CollectFn = void (*)(JSContextRef);
// The allocator's scavenger: hands freed pages back to the system now rather than over minutes.
using ScavengeFn = void (*)();

struct EngineCalls {
  SingletonFn singleton = nullptr;
  ReleaseFn release = nullptr;
  CollectFn collect = nullptr;
  ScavengeFn scavenge = nullptr;
};

template <typename Fn>
Fn lookup(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, symbol));
}

const EngineCalls& engine() {
  static const EngineCalls calls{
      lookup<SingletonFn>("_ZN3WTF21MemoryPressureHandler9singletonEv"),
      lookup<ReleaseFn>("_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"),
      lookup<CollectFn>("JSSynchronousGarbageCollectForDebugging"),
      lookup<ScavengeFn>("pas_scavenger_run_synchronously_now"),
  };
  return calls;
}

// The frame interface is deprecated in this engine series with no replacement yet for reaching a
// page's script context from its process; it still works.
WebKitFrame* main_frame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

/** What ran, for the reply: "engine" (the low-memory handler) or "collection". */
const char* release_memory(WebKitWebPage* page) {
  const EngineCalls& calls = engine();
  const char* how = "collection";
  if (calls.singleton && calls.release) {
    calls.release(calls.singleton(), true, true);
    how = "engine";
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) {
      if (calls.collect) {
        calls.collect(context);
      } else {
        JSGarbageCollect(context);
      }
    }
  }
  if (calls.scavenge) calls.scavenge();
  malloc_trim(0);
  return how;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kReleaseMessage) != 0) return FALSE;
  const char* how = release_memory(page);
  // A mark on the page's own performance timeline tells the page (and whoever measures it) when
  // the release last ran; one mark however often the window hides.
  if (pelimo::GObjectPtr<JSCContext> script{webkit_frame_get_js_context(main_frame(page))})
    pelimo::GObjectPtr<JSCValue> mark{jsc_context_evaluate(
        script.get(), "performance.clearMarks('memory-released'); performance.mark('memory-released')", -1)};
  // The reply tells the UI process the release is over; it owns a floating reference.
  webkit_user_message_send_reply(message, webkit_user_message_new(kReleaseMessage, g_variant_new_string(how)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
