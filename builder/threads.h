// The worker threads of one build: a fixed set of threads that run whole
// tasks (the levels of a file) and share out the chunks of a loop (the
// candidates of a partition search).  A loop's caller takes part in it, so a
// loop started from inside a task always finishes, however busy the
// workers are.
#ifndef VORNA_BUILDER_THREADS_H_
#define VORNA_BUILDER_THREADS_H_

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The number of threads a build with `requested` threads uses: `requested`
// itself, or one per processor core the process may run on when it is 0.
int ThreadCount(int requested);

class ThreadPool {
 public:
  // `workers` threads besides the callers; 0 runs everything on the caller.
  explicit ThreadPool(int workers);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Waits for every task and loop to end.
  ~ThreadPool();

  int workers() const { return static_cast<int>(threads_.size()); }

  // Runs fn(i) for every i in [0, n), spread over the caller and the idle
  // workers; returns when all have run.  The first exception thrown by fn is
  // rethrown here once every started call has ended.
  void ParallelFor(int n, const std::function<void(int)>& fn);

  // Starts `task` on a worker (on the caller, at once, without workers).
  // A task handles its own failures: nothing may be thrown out of it.
  void Submit(std::function<void()> task);

 private:
  struct Loop;

  void WorkerMain();
  // Runs calls of `loop` until none is left to start.
  static void RunLoop(Loop& loop);

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::shared_ptr<Loop>> loops_;
  bool stopping_ = false;
};

// Runs fn(i) for every i in [0, n): spread over the pool's workers and the
// caller, or on the caller alone without a pool.
void ForEach(ThreadPool* pool, int n, const std::function<void(int)>& fn);

// The same in runs of `chunk` consecutive i, each run on one thread.
template <typename Fn>
void ForEachInChunks(ThreadPool* pool, int n, int chunk, const Fn& fn) {
  ForEach(pool, (n + chunk - 1) / chunk, [n, chunk, &fn](int c) {
    const int end = std::min(n, (c + 1) * chunk);
    for (int i = c * chunk; i < end; i++) fn(i);
  });
}

// One piece of work done beside its owner's own: on a worker when one is
// free, or on the owner when it comes to wait and no worker has taken it up
// (so that a task waited for from inside another task always ends).
class SideTask {
 public:
  SideTask() = default;
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  // Waits for the work, dropping whatever it threw.
  ~SideTask();

  // Starts `fn`, at once on the caller without a pool or its workers.
  void Start(ThreadPool* pool, std::function<void()> fn);
  // Returns when the work has ended; rethrows the first exception it threw.
  void Wait();

 private:
  struct State;
  static void Run(State& state);

  std::shared_ptr<State> state_;
};

#endif  // VORNA_BUILDER_THREADS_H_
