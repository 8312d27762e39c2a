// The build's worker threads: loops cover every index once whatever the
// number of workers, failures come back to the caller, and loops started
// from inside tasks finish even when every worker is busy.
#include "threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ThreadPoolTest, LoopRunsEveryIndexOnce) {
  for (int workers : {0, 1, 3, 8}) {
    ThreadPool pool(workers);
    for (int n : {0, 1, 2, 7, 1000}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
      pool.ParallelFor(n, [&](int i) { hits[static_cast<size_t>(i)]++; });
      for (int i = 0; i < n; i++) {
        EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1)
            << workers << " workers, n " << n << ", i " << i;
      }
    }
  }
}

// Runs of a chunk cover every index once, the last run short, with no pool
// as with one.
TEST(ThreadPoolTest, ChunkedLoopRunsEveryIndexOnce) {
  ThreadPool pool(3);
  for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
    for (int n : {0, 1, 5, 6, 7, 1000}) {
      for (int chunk : {1, 3, 6, 4096}) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        ForEachInChunks(p, n, chunk,
                        [&](int i) { hits[static_cast<size_t>(i)]++; });
        for (int i = 0; i < n; i++) {
          EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1)
              << (p ? "pool" : "no pool") << ", n " << n << ", chunk " << chunk
              << ", i " << i;
        }
      }
    }
  }
}

TEST(ThreadPoolTest, FailureReachesTheCallerAfterTheLoop) {
  ThreadPool pool(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.ParallelFor(200,
                                [&](int i) {
                                  ran++;
                                  if (i == 17) throw std::runtime_error("17");
                                }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 200);  // the others still ran
}

// Every worker holds a task that waits inside a loop of its own: the loops
// must still end, since each caller works through its own loop.
TEST(ThreadPoolTest, NestedLoopsInBusyTasksFinish) {
  for (int workers : {1, 2, 4}) {
    std::atomic<int> sum{0};
    std::mutex lock;
    std::condition_variable done;
    int finished = 0;
    const int tasks = 3 * workers;
    {
      ThreadPool pool(workers);
      for (int t = 0; t < tasks; t++) {
        pool.Submit([&] {
          pool.ParallelFor(50, [&](int i) { sum += i; });
          std::lock_guard<std::mutex> guard(lock);
          finished++;
          done.notify_all();
        });
      }
      std::unique_lock<std::mutex> guard(lock);
      done.wait(guard, [&] { return finished == tasks; });
    }
    EXPECT_EQ(sum.load(), tasks * (49 * 50 / 2)) << workers;
  }
}

// The default follows the cores the process may use (as under taskset),
// not the machine's.
TEST(ThreadPoolTest, ThreadCountDefaultsToTheAllowedCores) {
  EXPECT_EQ(ThreadCount(3), 3);
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(ThreadCount(0), CPU_COUNT(&before));
  int first = 0;
  while (!CPU_ISSET(first, &before)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int pinned = ThreadCount(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 1);
}

TEST(SideTaskTest, WithoutWorkersRunsAtOnceOnTheCaller) {
  ThreadPool none(0);
  for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &none}) {
    SideTask task;
    std::thread::id ran_on;
    task.Start(pool, [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    task.Wait();
  }
}

// The work must be under way while the caller goes on: it starts before
// the caller waits and ends only on the caller's signal.
TEST(SideTaskTest, RunsBesideTheCallerOnAFreeWorker) {
  ThreadPool pool(2);
  std::mutex lock;
  std::condition_variable cv;
  bool started = false;
  bool go = false;
  bool saw_go = false;
  std::thread::id ran_on;
  SideTask task;
  task.Start(&pool, [&] {
    std::unique_lock<std::mutex> guard(lock);
    started = true;
    ran_on = std::this_thread::get_id();
    cv.notify_all();
    saw_go = cv.wait_for(guard, std::chrono::seconds(20), [&] { return go; });
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(
        cv.wait_for(guard, std::chrono::seconds(20), [&] { return started; }));
    go = true;
  }
  cv.notify_all();
  task.Wait();
  EXPECT_TRUE(saw_go);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// Every worker is held by a task that waits for its own side task: each
// must run on its waiter, as no worker is free to take it up.
TEST(SideTaskTest, WaitRunsWorkNoWorkerTookUp) {
  const int workers = 3;
  std::atomic<int> inline_runs{0};
  std::atomic<int> finished{0};
  {
    ThreadPool pool(workers);
    std::atomic<int> holding{0};
    for (int t = 0; t < workers; t++) {
      pool.Submit([&] {
        holding++;
        while (holding.load() < workers) std::this_thread::yield();
        SideTask side;
        const std::thread::id me = std::this_thread::get_id();
        side.Start(&pool, [&] {
          if (std::this_thread::get_id() == me) inline_runs++;
        });
        side.Wait();
        finished++;
      });
    }
  }
  EXPECT_EQ(finished.load(), workers);
  EXPECT_EQ(inline_runs.load(), workers);
}

TEST(SideTaskTest, FailureComesBackFromWait) {
  for (int workers : {0, 2}) {
    ThreadPool pool(workers);
    SideTask task;
    task.Start(&pool, [] { throw std::runtime_error("side"); });
    try {
      task.Wait();
      ADD_FAILURE() << workers << " workers: nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "side");
    }
    task.Wait();  // waited for once: nothing is left to throw
  }
}

}  // namespace
