// Worker threads for the parallel paths of both engines.
//
// A Workers object starts its threads once and runs queued jobs on them in
// the order given; the owner keeps track of which jobs have finished (each
// job sets a flag of its own, which the owner waits on). Jobs must not
// throw: each one catches what it may raise and records it for the owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vossel::lzw {

// The most threads a conversion uses, whatever it asks for: beyond this
// the memory of the blocks in flight grows and the speed no longer does.
constexpr unsigned kMaxThreads = 32;

// Whether this build can start threads at all. A WebAssembly build without
// thread support (Emscripten without -pthread) cannot: there every setting
// resolves to one thread, and the owners never try to start one.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kThreadsAvailable = false;
#else
constexpr bool kThreadsAvailable = true;
#endif

// The threads a setting stands for: 0 is one for each core of the machine
// (at least 1), anything else itself; both capped at kMaxThreads, and 1
// in a build without threads.
unsigned resolve_threads(unsigned threads);

class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `count` threads, or as many more as are missing; false when not
  // one could be started (the owner then does the work itself). Fewer than
  // asked for may run: count() says how many.
  bool start(unsigned count);
  unsigned count() const { return static_cast<unsigned>(threads_.size()); }

  // Queues a job for the next free thread.
  void run(std::function<void()> job);
  // Runs the job queued first on the calling thread, if one is queued: an
  // owner that would otherwise wait for the workers does their work.
  bool run_queued();
  // On the i-th of this object's threads (from 0), i + 1; on any other
  // thread, 0. A job tells by it whose memory it may use: 0 the owner's.
  unsigned index() const;

 private:
  void serve(unsigned index);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  // Threads asleep on wake_: a job queued while none is needs no wake-up.
  unsigned sleeping_ = 0;
  // Jobs queued, for the threads that look before they sleep.
  std::atomic<std::size_t> queued_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vossel::lzw
