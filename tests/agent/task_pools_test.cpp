// The worker pool, the blocking pool and how the task pools end.
#include "agent/task_pools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent/blocking_pool.hpp"
#include "agent/task_pools_impl.hpp"
#include "task_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

using namespace std::chrono_literals;

TEST(TaskPools, SpawnedJobsRunOnWorkersAndAFaultIsLoggedNotFatal) {
  LogCapture log;
  TaskPools pools;
  std::promise<std::thread::id> ran;
  pools.spawn([] { throw std::runtime_error("boom"); });
  pools.spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto worker = ran.get_future();
  ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
  EXPECT_NE(worker.get(), std::this_thread::get_id());
  // Polled because the second job may finish on one worker before another has logged the fault.
  EXPECT_TRUE(eventually([&] { return log.count("Background job failed: boom") == 1; }));
}

boost::asio::awaitable<bool> await_on_pool(BlockingPool& pool, std::function<bool()> job,
                                           std::vector<std::thread::id>& threads) {
  threads.push_back(std::this_thread::get_id());
  auto on_pool = await_blocking(pool, std::move(job));
  const bool result = co_await std::move(on_pool);
  threads.push_back(std::this_thread::get_id());
  co_return result;
}

TEST(TaskPools, BlockingJobsRunOffTheWorkersAndAFaultCountsAsFalse) {
  TaskPools pools;
  auto& pool = pools.impl().blocking;
  std::thread::id job_thread;
  std::vector<std::thread::id> task_threads;
  const auto job = [&] {
    job_thread = std::this_thread::get_id();
    return true;
  };
  EXPECT_EQ(run_for_result(pools, await_on_pool(pool, job, task_threads), 20s), std::optional(true));
  ASSERT_EQ(task_threads.size(), 2u);
  EXPECT_NE(job_thread, task_threads[0]);
  EXPECT_NE(job_thread, task_threads[1]) << "the task must resume on its own workers";

  task_threads.clear();
  const auto faulty = []() -> bool { throw std::runtime_error("internal error"); };
  // The exception must not reach run_for_result(), whose get() would rethrow it here; the await
  // has to turn it into false, as it does for the empty std::function below.
  EXPECT_EQ(run_for_result(pools, await_on_pool(pool, faulty, task_threads), 20s), std::optional(false));
  EXPECT_EQ(run_for_result(pools, await_on_pool(pool, {}, task_threads), 20s), std::optional(false));
  EXPECT_TRUE(pool.idle());
}

TEST(TaskPools, EndingDoesNotWaitForAJobThatWaitsForTheUser) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> asked{false};
  auto pools = std::make_unique<TaskPools>();
  // The lambda captures nothing because its closure object is gone once this statement ends, while
  // the coroutine goes on; what it needs goes in as parameters, which live in the coroutine frame.
  start_detached(*pools,
                 [](BlockingPool& pool, std::shared_future<void> user,
                    std::atomic<bool>& started) -> boost::asio::awaitable<void> {
                   // user is captured by copy, as the job may outlast the coroutine frame that
                   // holds the parameter.
                   auto dialog = await_blocking(pool, [user, &started] {
                     started = true;
                     user.wait();
                     return true;
                   });
                   co_await std::move(dialog);
                 }(pools->impl().blocking, answered, asked));
  // Without this wait the pools could be ended before the job has started, with nothing blocking
  // them.
  ASSERT_TRUE(eventually([&] { return asked.load(); }));

  // reset() runs on another thread so that a hang shows as a timeout. The check below must not
  // leave the test early: this future's destructor waits for reset(), and only set_value() lets
  // the job go.
  auto ended = std::async(std::launch::async, [&] { pools.reset(); });
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(abandoned_task_pools(), 1u);
  answer.set_value();  // the job returns; what was left behind is released
  // The count can fall only after the job has returned, some time after set_value(), hence the
  // polling.
  EXPECT_TRUE(eventually([] { return abandoned_task_pools() == 0; }));
}

}  // namespace
}  // namespace tidewell_desktop::testing
