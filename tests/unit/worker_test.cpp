// Blocking work runs off the main thread and its result comes back on it; an exception in the
// work arrives as an error with its text instead of unwinding through GLib.
#include "framework/worker.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using pelimo::Result;
using pelimo::framework::run_on_worker;

// The answer callback runs through the default main context, so this keeps iterating it, blocking
// until an event arrives, until the callback has filled the slot.
template <typename T>
Result<T> wait_for(std::optional<Result<T>>& slot) {
  while (!slot) g_main_context_iteration(nullptr, TRUE);
  return std::move(*slot);
}

// The work records its thread and the answer records its own. The work must run off the test's
// thread, and the answer must come back on it.
TEST(Worker, RunsTheWorkElsewhereAndAnswersOnTheCallingThread) {
  const auto main_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  std::thread::id answer_thread;
  std::optional<Result<int>> answer;
  run_on_worker<int>(
      [&]() -> Result<int> {
        // Written on the worker and read only after the answer has arrived.
        work_thread = std::this_thread::get_id();
        return 42;
      },
      [&](Result<int> result) {
        answer_thread = std::this_thread::get_id();
        answer.emplace(std::move(result));
      });
  const auto result = wait_for(answer);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 42);
  EXPECT_NE(work_thread, main_thread);
  EXPECT_EQ(answer_thread, main_thread);
}

// An error the work returns reaches the answer unchanged, with no prefix added.
TEST(Worker, AnErrorValueArrivesAsItIs) {
  std::optional<Result<void>> answer;
  run_on_worker<void>([]() -> Result<void> { return pelimo::fail("Could not deliver notification"); },
                      [&](Result<void> result) { answer.emplace(std::move(result)); });
  const auto result = wait_for(answer);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Could not deliver notification");
}

// An exception's what() text arrives as a failed result, prefixed with "worker task failed: ".
TEST(Worker, AnEscapedExceptionBecomesTheTaskFailureText) {
  std::optional<Result<bool>> answer;
  run_on_worker<bool>([]() -> Result<bool> { throw std::runtime_error("the server vanished"); },
                      [&](Result<bool> result) { answer.emplace(std::move(result)); });
  const auto result = wait_for(answer);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "worker task failed: the server vanished");
}

}  // namespace
