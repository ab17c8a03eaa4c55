// Work that may block (a D-Bus round trip the user's desktop answers at its own pace) runs on a
// worker thread; its result comes back on the main thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/result.hpp"

namespace pelimo::framework {

/**
 * Runs `work` on a worker thread, then `done` on the main thread. `failure` holds the text of an
 * exception that escaped `work`; nothing is ever thrown across the thread's C entry point.
 */
void run_on_worker_thread(std::function<void()> work, std::function<void(std::optional<std::string> failure)> done);

/** The same for work with a result: an escaped exception arrives as an error with its text. */
template <typename T>
void run_on_worker(std::function<Result<T>()> work, std::function<void(Result<T>)> done) {
  auto slot = std::make_shared<std::optional<Result<T>>>();
  run_on_worker_thread([work = std::move(work), slot] { slot->emplace(work()); },
                       [done = std::move(done), slot](std::optional<std::string> failure) {
                         if (failure || !*slot) {
                           done(fail(failure.value_or("worker task failed")));
                         } else {
                           done(std::move(**slot));
                         }
                       });
}

}  // namespace pelimo::framework
