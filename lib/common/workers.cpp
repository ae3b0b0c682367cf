#include "common/workers.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace vossel::lzw {

namespace {
// How often a thread without a job looks for one before it sleeps.
constexpr int kLooks = 200;

// The Workers object whose thread this is, and which of its threads.
thread_local const Workers* tl_owner = nullptr;
thread_local unsigned tl_index = 0;
}  // namespace

unsigned resolve_threads(unsigned threads) {
  if (!kThreadsAvailable) return 1;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, kMaxThreads);
}

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool Workers::start(unsigned count) {
  while (threads_.size() < count) {
    // A thread that cannot be had (its stack, or its state) is one fewer.
    try {
      const auto index = static_cast<unsigned>(threads_.size()) + 1;
      threads_.emplace_back([this, index] { serve(index); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  return !threads_.empty();
}

void Workers::run(std::function<void()> job) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    wake = sleeping_ > 0;
  }
  if (wake) wake_.notify_one();
}

bool Workers::run_queued() {
  std::function<void()> job;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_relaxed);
  }
  job();
  return true;
}

unsigned Workers::index() const { return tl_owner == this ? tl_index : 0; }

void Workers::serve(unsigned index) {
  tl_owner = this;
  tl_index = index;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (jobs_.empty() && !stopping_) {
        // Jobs tend to come in quick succession: a thread that looks for
        // the next one a little while before it sleeps spares the one who
        // queues it a wake-up, which costs that thread a system call.
        lock.unlock();
        for (int i = 0; i < kLooks && queued_.load(std::memory_order_relaxed) == 0; ++i)
          std::this_thread::yield();
        lock.lock();
      }
      ++sleeping_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --sleeping_;
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_relaxed);
    }
    job();
  }
}

}  // namespace vossel::lzw
