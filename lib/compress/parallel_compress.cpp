#include "compress/parallel_compress.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace vossel::lzw {

namespace {

// Room a chunk's output is given before it is compressed, so that a job
// seldom has to grow it: codes of up to 16 bits for one byte each at
// worst, and the few codes and filler bytes that each block adds.
std::size_t output_room(std::size_t input) { return 2 * input + 1024; }

}  // namespace

ParallelCompressor::ParallelCompressor(BlockAllocator& allocator, const ParallelOptions& options)
    : allocator_(allocator), options_(options) {
  assert(options_.keep_full_tail >= kShortestWideBlock && options_.keep_full_tail <= options_.chunk_size);
}

ParallelCompressor::~ParallelCompressor() {
  abandon();
  workers_.reset();
}

void ParallelCompressor::abandon() {
  abandoning_ = true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    chunk_done_.wait(lock, [this] {
      return std::all_of(ring_.begin(), ring_.end(), [](const std::unique_ptr<Chunk>& c) { return c->done; });
    });
  }
  abandoning_ = false;
  head_ = 0;
  in_flight_ = 0;
  oldest_waited_ = false;
}

void ParallelCompressor::start(const Settings& settings) {
  abandon();
  settings_ = settings;
  state_ = State::needs_input;
  status_ = Status::ok;
  reserved_ = false;
  finishing_ = false;
  last_sent_ = false;
  chunks_sent_ = 0;
  bytes_in_ = bytes_out_ = 0;
  threads_ = 0;
  window_ = 1;
  slots_ = 1;
  const std::lock_guard<std::mutex> lock(mutex_);
  engines_ready_ = 0;
  idle_.clear();
  // All the input buffers are spare now: the chunk being filled lets go of
  // its own, and the jobs have given theirs back.
  for (const std::unique_ptr<Chunk>& c : ring_) {
    if (c->input.capacity() == 0) continue;
    try {
      spare_.push_back(std::move(c->input));
    } catch (const std::bad_alloc&) {
      --inputs_;
    }
    c->input = {};
  }
  if (ring_.empty()) {
    try {
      ring_.push_back(std::make_unique<Chunk>());
    } catch (const std::bad_alloc&) {
      fail(Status::no_memory);
    }
  }
}

void ParallelCompressor::fail(Status status) {
  status_ = status;
  state_ = State::failed;
}

Status ParallelCompressor::reserve() {
  if (status_ != Status::ok || reserved_) return status_;
  if (!ready_engines(1)) {
    fail(Status::no_memory);
    return status_;
  }
  reserved_ = true;
  return status_;
}

bool ParallelCompressor::ready_engines(std::size_t needed) {
  try {
    while (engines_ready_ < needed) {
      if (engines_ready_ == engines_.size()) engines_.push_back(std::make_unique<CompressEngine>(allocator_));
      CompressEngine& engine = *engines_[engines_ready_];
      // The tables are had here, on the caller's thread; a job's start
      // only empties them.
      engine.start(settings_);
      if (!engine.reserve()) return false;
      const std::lock_guard<std::mutex> lock(mutex_);
      // Room for every engine, so that a job never allocates to give one back.
      idle_.reserve(engines_.size());
      idle_.push_back(&engine);
      ++engines_ready_;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ParallelCompressor::open_window(bool last) {
  // A stream of one chunk gains nothing from another thread.
  const unsigned wanted = options_.use_threads && !last ? resolve_threads(settings_.threads) : 1;
  try {
    if (wanted > 1) {
      if (!workers_ || workers_asked_ != wanted) {
        // Threads of an earlier stream that asked for another number go;
        // none of its jobs is left (start() has waited for them).
        workers_.reset();
        workers_ = std::make_unique<Workers>();
        workers_asked_ = wanted;
      }
      // Those that could not be started before are tried again; with none
      // at all the chunks are compressed here.
      workers_->start(wanted);
      threads_ = workers_->count();
    }
    // For each thread one chunk being compressed and one queued for it when
    // it is done; for every other thread one more, compressed, that may
    // wait for an earlier one held up; and the chunk being filled.
    window_ = threads_ == 0 ? 1 : 5 * std::size_t{threads_} / 2;
    input_cap_ = threads_ == 0 ? 1 : 2 * std::size_t{threads_} + 1;
    slots_ = window_ + 1;
    while (ring_.size() < slots_) ring_.push_back(std::make_unique<Chunk>());
    // Those of an earlier stream beyond this one's go; the others are kept.
    const std::lock_guard<std::mutex> lock(mutex_);
    while (inputs_ > input_cap_ && !spare_.empty()) {
      spare_.pop_back();
      --inputs_;
    }
    // Room for every buffer, so that a job never allocates to give one back.
    spare_.reserve(std::max(inputs_, input_cap_));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

Step ParallelCompressor::done(Step step, bool input_left) {
  if (state_ != State::failed && state_ != State::finished)
    state_ = input_left || oldest_waited_ ? State::needs_room : State::needs_input;
  step.state = state_;
  return step;
}

void ParallelCompressor::hand_out(std::span<std::uint8_t> output, Step& step) {
  if (!oldest_waited_) return;
  Chunk& c = oldest();
  const std::size_t n = std::min(c.output.size() - c.handed, output.size() - step.written);
  if (n != 0) std::memcpy(output.data() + step.written, c.output.data() + c.handed, n);
  c.handed += n;
  step.written += n;
  bytes_out_ += n;
  if (c.handed == c.output.size()) {
    oldest_waited_ = false;
    head_ = (head_ + 1) % slots_;
    --in_flight_;
  }
}

bool ParallelCompressor::wait_oldest() {
  Chunk& c = oldest();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    chunk_done_.wait(lock, [&c] { return c.done; });
  }
  if (c.no_memory) return false;
  oldest_waited_ = true;
  return true;
}

bool ParallelCompressor::take_input(Chunk& chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (spare_.empty() && inputs_ < input_cap_) {
    lock.unlock();
    try {
      chunk.input.reserve(options_.chunk_size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++inputs_;
    return true;
  }
  // One is held by a chunk queued or being compressed.
  chunk_done_.wait(lock, [this] { return !spare_.empty(); });
  chunk.input = std::move(spare_.back());
  spare_.pop_back();
  chunk.input.clear();
  return true;
}

bool ParallelCompressor::dispatch(bool last) {
  if (chunks_sent_ == 0 && !open_window(last)) return false;
  Chunk& c = filling();
  c.first = chunks_sent_ == 0;
  c.last = last;
  c.handed = 0;
  c.no_memory = false;
  c.output.clear();
  try {
    c.output.reserve(output_room(c.input.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!ready_engines(std::min<std::size_t>(in_flight_ + 1, std::max(threads_, 1u)))) return false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    c.done = false;
  }
  ++in_flight_;
  ++chunks_sent_;
  last_sent_ = last;
  if (threads_ == 0) {
    run_job(c);
    return true;
  }
  try {
    workers_->run([this, &c] { run_job(c); });
  } catch (const std::bad_alloc&) {
    const std::lock_guard<std::mutex> lock(mutex_);
    c.done = true;
    return false;
  }
  return true;
}

bool ParallelCompressor::compress_chunk(Chunk& chunk, CompressEngine& engine) {
  Settings s = settings_;
  s.header = settings_.header && chunk.first;
  // Only a chunk that another follows keeps its last block long.
  const std::uint64_t clear_until =
      chunk.last ? UINT64_MAX : std::uint64_t{options_.chunk_size - options_.keep_full_tail};
  engine.start_chunk(s, clear_until);
  // Empties the tables, which ready_engines() has had for these settings.
  if (!engine.reserve()) return false;
  const auto take = [&] {
    const std::span<const std::uint8_t> made = engine.output();
    chunk.output.insert(chunk.output.end(), made.begin(), made.end());
    engine.take(made.size());
  };
  const std::uint8_t* p = chunk.input.data();
  const std::uint8_t* const end = p + chunk.input.size();
  while (p != end) {
    p = engine.compress(p, end);
    take();
  }
  if (chunk.last) {
    while (!engine.finish()) take();
  } else {
    while (!engine.end_chunk()) take();
  }
  take();
  return true;
}

void ParallelCompressor::run_job(Chunk& chunk) {
  bool ok = true;
  if (!abandoning_) {
    CompressEngine* engine = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      assert(!idle_.empty());
      engine = idle_.back();
      idle_.pop_back();
    }
    // A job must not throw: a chunk's output that cannot grow is the
    // stream's no_memory, reported by the driver when it comes to it.
    try {
      ok = compress_chunk(chunk, *engine);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(engine);
  }
  // Told under the lock: once the driver sees the chunk done it may end
  // the stream and destroy this object.
  const std::lock_guard<std::mutex> lock(mutex_);
  // spare_ has room for it (open_window). The chunk of an empty stream
  // was sent without one.
  if (chunk.input.capacity() != 0) {
    spare_.push_back(std::move(chunk.input));
    chunk.input = {};
  }
  chunk.no_memory = !ok;
  chunk.done = true;
  chunk_done_.notify_all();
}

Step ParallelCompressor::update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  Step step;
  if (state_ == State::failed || state_ == State::finished || finishing_ || reserve() != Status::ok) {
    step.state = state_;
    return step;
  }
  const std::uint8_t* p = input.data();
  const std::uint8_t* const end = p + input.size();
  for (;;) {
    hand_out(output, step);
    if (p == end) break;
    Chunk& f = filling();
    if (f.input.size() == options_.chunk_size) {
      // More input comes, so the full chunk is not the last one.
      if (in_flight_ == window_) {
        if (oldest_waited_) break;  // its output waits for room
        if (!wait_oldest()) {
          fail(Status::no_memory);
          break;
        }
        continue;
      }
      if (!dispatch(false)) {
        fail(Status::no_memory);
        break;
      }
      continue;
    }
    if (f.input.capacity() < options_.chunk_size && !take_input(f)) {
      fail(Status::no_memory);
      break;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(end - p), options_.chunk_size - f.input.size());
    f.input.insert(f.input.end(), p, p + n);
    p += n;
    bytes_in_ += n;
  }
  step.read = static_cast<std::size_t>(p - input.data());
  return done(step, p != end);
}

Step ParallelCompressor::finish(std::span<std::uint8_t> output) {
  Step step;
  if (state_ == State::failed || state_ == State::finished || reserve() != Status::ok) {
    step.state = state_;
    return step;
  }
  finishing_ = true;
  if (!last_sent_ && !dispatch(true)) {
    fail(Status::no_memory);
    return done(step, false);
  }
  for (;;) {
    hand_out(output, step);
    if (oldest_waited_ || in_flight_ == 0) break;
    if (!wait_oldest()) {
      fail(Status::no_memory);
      break;
    }
  }
  if (state_ != State::failed && in_flight_ == 0) {
    state_ = State::finished;
    // An empty input gives the header alone, and is never "no savings".
    if (bytes_in_ > 0 && bytes_out_ > bytes_in_) status_ = Status::no_savings;
  }
  return done(step, false);
}

}  // namespace vossel::lzw
