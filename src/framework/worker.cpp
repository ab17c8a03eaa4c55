#include "framework/worker.hpp"

#include <gio/gio.h>

#include "framework/glib_ptr.hpp"

namespace pelimo::framework {
namespace {

struct Job {
  std::function<void()> work;
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> failure;
};

void delete_job(gpointer job) {
  delete static_cast<Job*>(job);
}

void run_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  try {
    job->work();
  } catch (const std::exception& error) {
    job->failure = std::string("worker task failed: ") + error.what();
  } catch (...) {
    job->failure = "worker task failed";
  }
  g_task_return_boolean(task, TRUE);
}

void finish_job(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
  try {
    job->done(std::move(job->failure));
  } catch (...) {
    // The answer could not be delivered; a C callback must not unwind.
  }
}

}  // namespace

void run_on_worker_thread(std::function<void()> work, std::function<void(std::optional<std::string> failure)> done) {
  // The task's callback runs in the thread-default context of the caller: the main loop.
  const GObjectPtr<GTask> task{g_task_new(nullptr, nullptr, finish_job, nullptr)};
  g_task_set_task_data(task.get(), new Job{std::move(work), std::move(done), std::nullopt}, delete_job);
  g_task_run_in_thread(task.get(), run_job);
}

}  // namespace pelimo::framework
