/*
 * Shares index loops and single tasks among a fixed set of worker threads. A loop is published in
 * a list, and its caller and any free workers claim indices from one counter until none is left;
 * the caller then waits for those still running. A SideTask is one piece of work that either a
 * worker or the thread waiting for it runs, whichever takes it first. Exceptions from both are
 * carried back to the waiting thread.
 */
#include "threads.h"

#include <sched.h>

#include <atomic>

int ThreadCount(int requested) {
  if (requested > 0) return requested;
  // The cores this process may run on (taskset, a container's cpuset), not
  // every core of the machine: threads beyond them only cost memory.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int cores = CPU_COUNT(&allowed);
    if (cores > 0) return cores;
  }
  // May return 0 when the count is unknown, hence the fallback to one thread.
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// Held by shared_ptr because a worker may still look at `next` after the caller has left. `fn` is
// only borrowed, but it is called for claimed indices alone, and the caller waits for those.
struct ThreadPool::Loop {
  int n = 0;
  const std::function<void(int)>* fn = nullptr;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex lock;
  std::condition_variable finished;
  std::exception_ptr error;
};

ThreadPool::ThreadPool(int workers) {
  for (int i = 0; i < workers; i++)
    threads_.emplace_back([this] { WorkerMain(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock so that a worker between testing its condition and going to sleep can't
    // miss it.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadPool::RunLoop(Loop& loop) {
  for (;;) {
    // Each index is handed out once. With n = 3 the claims 0, 1 and 2 run, and later claims of 3
    // or more just end the thread's part.
    int i = loop.next.fetch_add(1);
    if (i >= loop.n) return;
    try {
      (*loop.fn)(i);
    } catch (...) {
      std::lock_guard<std::mutex> guard(loop.lock);
      // Only the first exception is kept. The index still counts as done and the others still run,
      // or the caller would wait forever.
      if (!loop.error) loop.error = std::current_exception();
    }
    if (loop.done.fetch_add(1) + 1 == loop.n) {
      std::lock_guard<std::mutex> guard(loop.lock);
      loop.finished.notify_all();
    }
  }
}

void ThreadPool::ParallelFor(int n, const std::function<void(int)>& fn) {
  if (n <= 0) return;
  // Run in order on the caller; here an exception leaves at once and skips the remaining indices.
  if (threads_.empty() || n == 1) {
    for (int i = 0; i < n; i++) fn(i);
    return;
  }
  auto loop = std::make_shared<Loop>();
  loop->n = n;
  loop->fn = &fn;
  {
    std::lock_guard<std::mutex> guard(lock_);
    loops_.push_back(loop);
  }
  wake_.notify_all();
  // The caller works too, so the loop finishes even when every worker is busy, as with a loop
  // started from inside a task.
  RunLoop(*loop);
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < loops_.size(); i++) {
      if (loops_[i] == loop) {
        loops_.erase(loops_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  {
    std::unique_lock<std::mutex> guard(loop->lock);
    loop->finished.wait(guard, [&] { return loop->done.load() == loop->n; });
  }
  // Read without the lock: once done equals n, no thread can write it any more.
  if (loop->error) std::rethrow_exception(loop->error);
}

void ForEach(ThreadPool* pool, int n, const std::function<void(int)>& fn) {
  if (pool) {
    pool->ParallelFor(n, fn);
  } else {
    for (int i = 0; i < n; i++) fn(i);
  }
}

void ThreadPool::Submit(std::function<void()> task) {
  if (threads_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::WorkerMain() {
  for (;;) {
    std::shared_ptr<Loop> loop;
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(lock_);
      // Loops with no index left don't count as work, or workers would spin while the caller has
      // yet to remove them.
      wake_.wait(guard, [this] {
        if (stopping_ || !tasks_.empty()) return true;
        for (const auto& l : loops_) {
          if (l->next.load() < l->n) return true;
        }
        return false;
      });
      // Loops first: their callers wait for them, while a task can wait.
      for (const auto& l : loops_) {
        if (l->next.load() < l->n) {
          loop = l;
          break;
        }
      }
      if (!loop) {
        // Tested before stopping_, so queued tasks are still run before the pool's destructor can
        // finish joining.
        if (!tasks_.empty()) {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        } else if (stopping_) {
          return;
        }
      }
    }
    if (loop) {
      RunLoop(*loop);
    } else if (task) {
      // A task must not throw, as an exception leaving the thread's function ends the program;
      // SideTask::Run catches its own.
      task();
    }
  }
}

struct SideTask::State {
  std::mutex lock;
  std::condition_variable finished;
  std::function<void()> fn;
  bool taken = false;  // under lock
  bool done = false;   // under lock
  std::exception_ptr error;
};

// Runs the work unless another thread has taken it up.
void SideTask::Run(State& state) {
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.taken) return;
    state.taken = true;
  }
  try {
    state.fn();
  } catch (...) {
    state.error = std::current_exception();
  }
  // Releases what the work captured before the waiter is let go; setting `done` under the lock
  // then makes `error` visible to it.
  state.fn = nullptr;
  std::lock_guard<std::mutex> guard(state.lock);
  state.done = true;
  state.finished.notify_all();
}

void SideTask::Start(ThreadPool* pool, std::function<void()> fn) {
  // Finishes earlier work first; if that failed, its exception comes out here and `fn` is not
  // started.
  Wait();
  state_ = std::make_shared<State>();
  state_->fn = std::move(fn);
  if (!pool || pool->workers() == 0) {
    Run(*state_);
    return;
  }
  std::shared_ptr<State> state = state_;
  pool->Submit([state] { Run(*state); });
}

void SideTask::Wait() {
  if (!state_) return;
  // Leaves state_ empty, so a further Wait returns at once and an error is thrown only once.
  std::shared_ptr<State> state = std::move(state_);
  // Work no worker has begun is run here, and its queued task later finds it taken.
  Run(*state);
  {
    std::unique_lock<std::mutex> guard(state->lock);
    state->finished.wait(guard, [&] { return state->done; });
  }
  if (state->error) std::rethrow_exception(state->error);
}

SideTask::~SideTask() {
  try {
    Wait();
  } catch (...) {
  }
}
