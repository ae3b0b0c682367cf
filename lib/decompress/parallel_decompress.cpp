#include "decompress/parallel_decompress.h"

#include <algorithm>
#include <thread>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "common/code_io.h"
#include "common/format.h"
#include "decompress/scan.h"

namespace vossel::lzw {

namespace {

std::atomic<std::size_t> tuned_start_after{ParallelTuning{}.start_after};
std::atomic<std::size_t> tuned_segment_room{ParallelTuning{}.segment_room};
std::atomic<std::size_t> tuned_max_segment{ParallelTuning{}.max_segment};
std::atomic<ParallelTuning::Helpers> tuned_helpers{ParallelTuning{}.helpers};
std::atomic<std::uint64_t> taken_from_workers{0};
std::atomic<std::uint64_t> guessed_wrong{0};
std::atomic<std::uint64_t> decoded_on_caller{0};

// The output room of all slots and desks together, when the tuning leaves
// it open; with the window, the desks' tables and the slots' inputs it
// keeps a decoder at kMaxDecodeThreads under 64 MiB.
constexpr std::size_t kOutputBudget = std::size_t{20} << 20;

// The window a stream starts with.
constexpr std::size_t kFirstWindow = std::size_t{64} << 10;

// From a source: the most one read asks for, and the output the engine
// makes before it goes to the sink.
constexpr std::size_t kReadPiece = std::size_t{64} << 10;
constexpr std::size_t kSinkPiece = std::size_t{256} << 10;
// The most a read on the reader's thread asks for: the more, the fewer
// times the two threads wait for each other.
constexpr std::size_t kReadAhead = std::size_t{1} << 20;

}  // namespace

void set_parallel_tuning(const ParallelTuning& tuning) {
  tuned_start_after = tuning.start_after;
  tuned_segment_room = tuning.segment_room;
  tuned_max_segment = std::max<std::size_t>(tuning.max_segment, 64);
  tuned_helpers = tuning.helpers;
}

ParallelTuning parallel_tuning() {
  return {tuned_start_after.load(), tuned_segment_room.load(), tuned_max_segment.load(), tuned_helpers.load()};
}

std::uint64_t segments_from_workers() { return taken_from_workers.load(); }

std::uint64_t wrong_guesses() { return guessed_wrong.load(); }

std::uint64_t segments_on_caller() { return decoded_on_caller.load(); }

struct ParallelDecoder::Slot {
  enum Use { idle, chained, ready, dropped, writing };
  Use use = idle;
  bool busy = false;  // its job has not finished (under mutex_)
  std::uint64_t start = 0;
  std::size_t length = 0;     // of its input
  bool to_end = false;        // its input went to the end of the window
  const std::uint8_t* input = nullptr;  // in the window
  unsigned buffer = 0;        // of the window its input lies in
  std::unique_ptr<std::uint8_t[]> output;
  SegmentEnd result{};
  bool error = false;         // the job could not get its memory
  std::uint64_t end = 0;      // where its segment is expected to end
};

// A thread's own table and output for the segments it decodes. A segment
// is decoded here and then copied to its slot, which the caller reads: a
// buffer that one thread decodes into while another reads what it held
// before slows the decoding down by half or more (the stores wait on the
// other core's copies of their lines), and the copy, a plain run of
// stores, costs a tenth of that.
struct ParallelDecoder::Desk {
  SegmentScratch scratch;
  std::unique_ptr<std::uint8_t[]> output;
};

unsigned decode_workers(unsigned threads) {
  if (!kThreadsAvailable) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  if (threads == 0) return cores < 2 ? 1 : std::min(cores, kAutomaticThreads);
  threads = std::min(resolve_threads(threads), kMaxDecodeThreads);
  return cores == 0 ? threads : std::min(threads, std::max(2u, cores));
}

unsigned pump_workers(unsigned threads) {
  using Helpers = ParallelTuning::Helpers;
  const Helpers helpers = tuned_helpers.load();
  if (!kThreadsAvailable || threads == 1 || helpers == Helpers::never) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned spare = std::min(cores - std::min(cores, kPumpHelpers), kMaxDecodeThreads);
  const unsigned asked = threads == 0 ? 0 : std::min(resolve_threads(threads), kMaxDecodeThreads);
  if (helpers == Helpers::always) return std::max(2u, asked == 0 ? spare : asked);
  // All the cores the helpers leave, where they are more than the way
  // without helpers would take; or as many as asked, where the helpers
  // still find cores of their own.
  if (spare >= kAutomaticThreads && (asked == 0 || asked > spare)) return spare;
  return asked != 0 && asked <= spare ? asked : 0;
}

ParallelDecoder::ParallelDecoder(DecompressEngine& engine, int maxbits, unsigned threads, bool helpers)
    : engine_(engine),
      maxbits_(maxbits),
      threads_(threads),
      helpers_(helpers && kThreadsAvailable),
      tuning_(parallel_tuning()),
      in_base_(engine.origin_in()) {
  // A few segments in flight for each thread, so that none waits while the
  // caller takes the output of the one before; more only make the memory
  // in use larger than the caches.
  const std::size_t slots = std::clamp<std::size_t>(2 * std::size_t{threads_}, 4, 40);
  room_ = tuning_.segment_room != 0
              ? tuning_.segment_room
              : std::clamp<std::size_t>(kOutputBudget / (slots + threads_), std::size_t{512} << 10,
                                        std::size_t{2} << 20);
  // Room for the longest segment a worker is given, twice, and for a
  // guessed segment of a 16-bit block (about 115 KiB) for every slot.
  capacity_ = 2 * tuning_.max_segment + slots * (std::size_t{160} << 10);
  allocated_ = std::min(capacity_, kFirstWindow);
  buffers_[0].reset(new std::uint8_t[allocated_]);
  for (std::size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
  desks_.resize(threads_ + 1);
}

ParallelDecoder::~ParallelDecoder() {
  // The jobs write into the slots: none may outlive them.
  wait_idle();
}

void ParallelDecoder::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

std::uint64_t ParallelDecoder::keep_from() const {
  switch (mode_) {
    case Mode::head: return std::min(engine_pos_, scan_before_);
    case Mode::segment: return engine_from_;
    case Mode::rest: return engine_pos_;
    case Mode::workers: break;
  }
  return any_segment_ ? last_start_ : pos_;
}

void ParallelDecoder::make_room(std::size_t size, bool force) {
  const auto held = static_cast<std::size_t>(end_ - base_);
  if (allocated_ - held >= size) return;
  // Moved only once what it frees is as large as what it moves, so that
  // a window full of bytes read ahead is not moved for every segment
  // taken; unless nothing else can go on.
  const std::uint64_t from = keep_from();
  if (force || from - base_ >= end_ - from) compact();
}

void ParallelDecoder::compact() {
  const std::uint64_t from = keep_from();
  if (from == base_) return;
  const auto kept = static_cast<std::size_t>(end_ - from);
  const unsigned other = current_ ^ 1;
  std::unique_lock<std::mutex> lock(mutex_);
  if (users_[current_] != 0) {
    if (buffers_[other] == nullptr) buffers_[other].reset(new (std::nothrow) std::uint8_t[allocated_]);
    // Without it, or while jobs still read it, the move waits for the
    // jobs that read this one.
    done_.wait(lock, [&] { return users_[current_] == 0 || (buffers_[other] != nullptr && users_[other] == 0); });
  }
  const bool read = users_[current_] != 0;
  // No job is given the other buffer but by this thread.
  lock.unlock();
  if (read) {
    if (kept != 0) std::memcpy(buffers_[other].get(), at(from), kept);
    current_ = other;
  } else if (kept != 0) {
    std::memmove(window(), at(from), kept);
  }
  base_ = from;
}

bool ParallelDecoder::grow_window(std::size_t size) {
  if (size <= allocated_) return true;
  std::unique_ptr<std::uint8_t[]> larger;
  try {
    larger.reset(new std::uint8_t[size]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto held = static_cast<std::size_t>(end_ - base_);
  // Only the start of the stream grows it, before any job runs.
  if (held != 0) std::memcpy(larger.get(), window(), held);
  buffers_[current_] = std::move(larger);
  buffers_[current_ ^ 1].reset();
  allocated_ = size;
  return true;
}

std::size_t ParallelDecoder::free_end(std::size_t want, bool force) {
  make_room(want, force);
  const auto held = static_cast<std::size_t>(end_ - base_);
  if (mode_ == Mode::head && allocated_ - held < want && allocated_ < capacity_ &&
      !grow_window(std::min(capacity_, std::max(2 * allocated_, held + want)))) {
    // Only the start of the stream grows it, which the engine decodes:
    // without the room the workers need, the engine goes on to the end.
    scan_dead_ = true;
    mode_ = Mode::rest;
  }
  return std::min(want, allocated_ - static_cast<std::size_t>(end_ - base_));
}

std::size_t ParallelDecoder::take_input(std::span<const std::uint8_t> input, bool force) {
  if (input.empty()) return 0;
  const std::size_t n = free_end(input.size(), force);
  if (n == 0) return 0;
  std::memcpy(window() + (end_ - base_), input.data(), n);
  end_ += n;
  return n;
}

std::size_t ParallelDecoder::read_input(Source& in, bool& ended, bool& read_failed, bool force) {
  if (io_) return read_ahead(in, ended, read_failed, force);
  const std::size_t n = free_end(kReadPiece, force);
  if (n == 0) return 0;
  const std::ptrdiff_t got = in.read(window() + (end_ - base_), n);
  // A source that claims more than it was asked for is broken: its count
  // cannot be trusted, so the read counts as failed.
  if (got <= 0 || static_cast<std::size_t>(got) > n) {
    ended = true;
    read_failed = got != 0;
    return 0;
  }
  end_ += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

std::size_t ParallelDecoder::Output::space() const {
  if (sink == nullptr) return room.size() - *written;
  return refused ? 0 : kSinkPiece;
}

std::size_t ParallelDecoder::Output::give(const std::uint8_t* bytes, std::size_t n) {
  if (sink == nullptr) {
    n = std::min(n, room.size() - *written);
    if (n != 0) std::memcpy(room.data() + *written, bytes, n);
    *written += n;
    return n;
  }
  if (refused || n == 0) return 0;
  if (!sink->write(bytes, n)) {
    refused = true;
    return 0;
  }
  *sent += n;
  return n;
}

void ParallelDecoder::start_io() {
  if (io_tried_) return;
  io_tried_ = true;
  try {
    io_ = reader_.start(1) && writer_.start(1);
  } catch (const std::bad_alloc&) {
    io_ = false;
  }
}

std::size_t ParallelDecoder::read_ahead(Source& in, bool& ended, bool& read_failed, bool force) {
  std::size_t got = 0;
  if (reading_) {
    std::ptrdiff_t r = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!read_done_) return 0;
      r = read_got_;
    }
    reading_ = false;
    if (read_moved_) {
      // The kept bytes were copied to the other buffer first.
      current_ ^= 1;
      base_ = read_from_;
    }
    // As read_input() counts a source's answer.
    if (r <= 0 || static_cast<std::size_t>(r) > read_asked_) {
      ended = true;
      read_failed = r != 0;
      return 0;
    }
    end_ += static_cast<std::uint64_t>(r);
    got = static_cast<std::size_t>(r);
  }
  // The next read goes out at once, into the free end of the window, or
  // (when that is short and a move is worth it) of the other buffer, into
  // which the reader's thread first copies what the window keeps, so that
  // this thread copies nothing. The window is neither moved nor grown
  // while a read runs: only this thread does either, here or in
  // free_end(), with none running.
  const auto held = static_cast<std::size_t>(end_ - base_);
  const std::uint64_t from = keep_from();
  const auto kept = static_cast<std::size_t>(end_ - from);
  std::uint8_t* to = window() + held;
  std::size_t n = std::min(kReadAhead, allocated_ - held);
  bool move = false;
  if (n < kReadAhead && from != base_ && (force || from - base_ >= kept)) {
    const unsigned other = current_ ^ 1;
    std::unique_lock<std::mutex> lock(mutex_);
    if (buffers_[other] == nullptr) buffers_[other].reset(new (std::nothrow) std::uint8_t[allocated_]);
    if (buffers_[other] != nullptr) {
      // Jobs given the other buffer before the last move may still read it.
      done_.wait(lock, [&] { return users_[other] == 0; });
      move = true;
      to = buffers_[other].get() + kept;
      n = std::min(kReadAhead, allocated_ - kept);
    }
  }
  if (!move && n == 0) {
    // No second buffer to be had: moved here, as without the threads.
    n = free_end(kReadAhead, force);
    if (n == 0) return got;
    to = window() + (end_ - base_);
  }
  const std::uint8_t* const keep = move ? at(from) : nullptr;
  std::uint8_t* const into = move ? buffers_[current_ ^ 1].get() : nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    read_done_ = false;
    ++running_;
  }
  reading_ = true;
  read_asked_ = n;
  read_moved_ = move;
  read_from_ = from;
  const auto job = [this, &in, to, n, keep, into, kept] {
    std::ptrdiff_t r = -1;
    std::exception_ptr error;
    if (keep != nullptr && kept != 0) std::memcpy(into, keep, kept);
    try {
      r = in.read(to, n);
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    read_got_ = r;
    read_done_ = true;
    if (error && !io_error_) io_error_ = error;
    --running_;
    ++finished_;
    done_.notify_all();
  };
  try {
    reader_.run(job);
  } catch (const std::bad_alloc&) {
    // Made here, as without the thread: it is taken in at the next call.
    job();
  }
  return got;
}

bool ParallelDecoder::write_ahead(Slot* s, Sink* sink) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
    ++writes_;
  }
  s->use = Slot::writing;
  try {
    writer_.run([this, s, sink] {
      bool refused = false;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        refused = sink_refused_;
      }
      bool wrote = s->result.written == 0;
      std::exception_ptr error;
      if (!refused && !wrote) {
        try {
          wrote = sink->write(s->output.get(), s->result.written);
        } catch (...) {
          error = std::current_exception();
        }
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      if (wrote) {
        io_sent_ += s->result.written;
      } else {
        sink_refused_ = true;
      }
      if (error && !io_error_) io_error_ = error;
      s->use = Slot::idle;
      --writes_;
      --running_;
      ++finished_;
      done_.notify_all();
    });
  } catch (const std::bad_alloc&) {
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    --writes_;
    s->use = Slot::ready;
    return false;
  }
  return true;
}

void ParallelDecoder::wait_writes(Output& out) {
  if (!io_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return writes_ == 0; });
  if (sink_refused_) out.refused = true;
}

void ParallelDecoder::end_io(Output& out) {
  if (!io_) return;
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return io_idle(); });
    if (sink_refused_) out.refused = true;
    *out.sent += io_sent_;
    io_sent_ = 0;
    error = io_error_;
    io_error_ = nullptr;
  }
  reading_ = false;
  if (error) std::rethrow_exception(error);
}

void ParallelDecoder::drop_io() {
  if (!io_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  sink_refused_ = true;
  done_.wait(lock, [this] { return io_idle(); });
  io_error_ = nullptr;
  io_sent_ = 0;
  reading_ = false;
}

void ParallelDecoder::hand_out(Output& out) {
  if (io_ && out.sink != nullptr) {
    while (!ready_.empty()) {
      Slot* s = ready_.front();
      // A write that cannot be given out is made here, after the ones
      // before it.
      if (!write_ahead(s, out.sink)) {
        wait_writes(out);
        break;
      }
      ready_.pop_front();
    }
    if (ready_.empty()) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (sink_refused_) out.refused = true;
      return;
    }
  }
  while (!ready_.empty() && out.space() != 0) {
    Slot* s = ready_.front();
    const std::size_t n = out.give(s->output.get() + handed_, s->result.written - handed_);
    handed_ += n;
    if (handed_ == s->result.written) {
      s->use = Slot::idle;
      ready_.pop_front();
      handed_ = 0;
    }
  }
}

ParallelDecoder::Slot* ParallelDecoder::free_slot() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : slots_) {
    if (s->use == Slot::dropped && !s->busy) s->use = Slot::idle;
    if (s->use == Slot::idle) return s.get();
  }
  return nullptr;
}

void ParallelDecoder::drop_guesses() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Slot* s : chain_) s->use = s->busy ? Slot::dropped : Slot::idle;
  chain_.clear();
}

void ParallelDecoder::engine_from(std::uint64_t pos, Mode mode, std::uint64_t to) {
  drop_guesses();
  front_scan_ = false;
  front_need_ = 0;
  // Exactly as a new stream without header: a segment starts on a byte,
  // with 9-bit codes and an empty table.
  engine_.start(maxbits_, true);
  // Every caller starts it at pos_.
  engine_.set_origin(in_base_ + pos, out_at_pos_);
  if (!engine_.reserve()) no_memory_ = true;
  engine_from_ = engine_pos_ = pos;
  engine_to_ = to;
  mode_ = mode;
}

bool ParallelDecoder::start_workers() {
  if (workers_started_) return workers_.count() > 0;
  workers_started_ = true;
  try {
    // The caller decodes too, whenever it would otherwise wait for them,
    // unless it has the helpers for the source and the sink.
    return workers_.start(helpers_ ? threads_ : threads_ - 1);
  } catch (const std::bad_alloc&) {
    return workers_.count() > 0;
  }
}

bool ParallelDecoder::start_job(Slot* s, std::uint64_t start, std::size_t length) {
  try {
    if (!s->output) s->output.reset(new std::uint8_t[room_ + kSegmentSlack]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The job reads its input where it lies in the window, which is not
  // moved under it (compact()), nor written: new input goes after end_.
  s->input = at(start);
  s->buffer = current_;
  s->start = start;
  s->length = length;
  s->to_end = start + length == end_;
  s->error = false;
  s->use = Slot::chained;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    s->busy = true;
    ++running_;
    ++users_[s->buffer];
  }
  try {
    workers_.run([this, s] {
      SegmentEnd r{};
      bool error = false;
      bool dropped = false;
      {
        // A guess dropped while its job waited in the queue is not worth
        // decoding: the threads are wanted for the guesses made after it.
        const std::lock_guard<std::mutex> lock(mutex_);
        dropped = s->use == Slot::dropped;
      }
      if (!dropped) {
        const unsigned thread = workers_.index();
        if (thread == 0) decoded_on_caller.fetch_add(1, std::memory_order_relaxed);
        Desk* const desk = this_desk(thread);
        if (desk != nullptr) {
          r = decode_segment({s->input, s->length}, maxbits_, desk->output.get(), room_, desk->scratch);
          if (r.kind == SegmentEnd::cleared && r.written <= room_)
            std::memcpy(s->output.get(), desk->output.get(), r.written);
        } else {
          error = true;
        }
      }
      // Told under the lock, so that the owner, once it sees no job
      // running, may go at once.
      const std::lock_guard<std::mutex> lock(mutex_);
      s->result = r;
      s->error = error;
      s->busy = false;
      --running_;
      --users_[s->buffer];
      ++finished_;
      done_.notify_all();
    });
  } catch (const std::bad_alloc&) {
    const std::lock_guard<std::mutex> lock(mutex_);
    s->busy = false;
    --running_;
    --users_[s->buffer];
    s->use = Slot::idle;
    return false;
  }
  chain_.push_back(s);
  return true;
}

ParallelDecoder::Desk* ParallelDecoder::this_desk(unsigned i) {
  if (i >= desks_.size()) return nullptr;
  std::unique_ptr<Desk>& desk = desks_[i];
  if (!desk) {
    std::unique_ptr<Desk> made(new (std::nothrow) Desk);
    if (!made) return nullptr;
    made->output.reset(new (std::nothrow) std::uint8_t[room_ + kSegmentSlack]);
    if (!made->output) return nullptr;
    desk = std::move(made);
  }
  return desk.get();
}

void ParallelDecoder::wait_for_job() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t seen = finished_;
  done_.wait(lock, [&] { return finished_ != seen || running_ == 0; });
}

void ParallelDecoder::scan_head(bool finishing) {
  if (mode_ != Mode::head) return;
  if (finishing) {
    // Everything there is has come: the engine that began the stream
    // decodes it to its end.
    mode_ = Mode::rest;
    return;
  }
  const bool wanted = end_ >= tuning_.start_after;
  while (!scan_dead_ && !switch_set_) {
    if (wanted && scan_at_ >= engine_pos_) {
      // The engine stops at this segment start, and the workers take over,
      // with the whole window; without it the engine goes on.
      if (!grow_window(capacity_)) {
        scan_dead_ = true;
        break;
      }
      switch_set_ = true;
      switch_at_ = scan_at_;
      any_segment_ = scan_at_ != 0;
      last_start_ = scan_before_;
      break;
    }
    const auto have = static_cast<std::size_t>(end_ - scan_at_);
    // Each try has at least twice the bytes of the last one that failed,
    // so that a stream fed a byte at a time is not scanned over and over.
    if (have == 0 || (have < 2 * scan_tried_ && !window_full())) break;
    const SegmentScan r = scan_segment(at(scan_at_), have, maxbits_);
    if (r.kind == SegmentScan::bad || (r.kind == SegmentScan::more && window_full())) {
      scan_dead_ = true;
    } else if (r.kind == SegmentScan::more) {
      scan_tried_ = have;
      break;
    } else {
      scan_before_ = scan_at_;
      scan_at_ += r.next;
      scan_tried_ = 0;
    }
  }
  if (scan_dead_) mode_ = Mode::rest;
}

bool ParallelDecoder::run_engine(Output& out, bool finishing) {
  std::uint64_t limit = end_;
  if (mode_ == Mode::segment) {
    limit = engine_to_;
  } else if (mode_ == Mode::head && switch_set_) {
    limit = switch_at_;
  } else if (mode_ == Mode::head && end_ >= tuning_.start_after && !finishing) {
    limit = engine_pos_;  // held until the segment's end is found
  }
  // The engine writes on this thread, after the writes given out.
  if (out.sink != nullptr) wait_writes(out);
  bool moved = false;
  for (;;) {
    const std::span<const std::uint8_t> waiting = engine_.output();
    const std::size_t n = out.give(waiting.data(), waiting.size());
    if (n != 0) {
      engine_.take(n);
      moved = true;
    }
    const std::size_t room = out.space();
    if (room == 0 || engine_.failed()) break;
    const std::uint8_t* const p = at(engine_pos_);
    const std::uint8_t* const q = engine_.decode(p, at(limit), room);
    engine_pos_ += static_cast<std::uint64_t>(q - p);
    if (q != p) moved = true;
    if (q == p && engine_.output().empty()) break;
  }
  const bool at_switch = (mode_ == Mode::segment || (mode_ == Mode::head && switch_set_)) && engine_pos_ == limit;
  if (at_switch && engine_.output().empty() && !engine_.holds_codes() && !engine_.failed()) {
    if (mode_ == Mode::segment) {
      last_start_ = engine_from_;
      any_segment_ = true;
    }
    pos_ = limit;
    out_at_pos_ = engine_.made();
    if (start_workers()) {
      mode_ = Mode::workers;
    } else {
      // No thread to be had: the engine, which stands at a segment start,
      // goes on alone.
      engine_from(pos_, Mode::rest);
    }
    moved = true;
  }
  return moved;
}

bool ParallelDecoder::settle_front(bool finishing) {
  bool moved = false;
  while (mode_ == Mode::workers && !chain_.empty()) {
    Slot* s = chain_.front();
    if (s->start != pos_) {
      // A wrong guess, and so are the ones after it: dropped at once,
      // those still running once they are done.
      guessed_wrong.fetch_add(1, std::memory_order_relaxed);
      // Lengths that mislead more than now and then are not used again:
      // from then on every end is found by following the codes.
      if (4 * ++wrong_ > taken_ + 16) guessing_ = false;
      drop_guesses();
      moved = true;
      break;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (s->busy) break;
    }
    chain_.pop_front();
    moved = true;
    const SegmentEnd& r = s->result;
    if (!s->error && r.kind == SegmentEnd::cleared && r.next > 0 && r.next <= s->length && r.written <= room_) {
      s->use = Slot::ready;
      ready_.push_back(s);
      taken_from_workers.fetch_add(1, std::memory_order_relaxed);
      ++taken_;
      if (std::vector<Checkpoint>* const list = engine_.checkpoints()) list->push_back({in_base_ + pos_, out_at_pos_});
      out_at_pos_ += r.written;
      const std::uint64_t length = r.next;
      if (length == previous_length_) length_ = length;
      previous_length_ = length;
      last_start_ = pos_;
      any_segment_ = true;
      pos_ += length;
      front_need_ = 0;
      continue;
    }
    s->use = Slot::idle;
    if (s->error || r.kind == SegmentEnd::bad_code) {
      // The engine finds the same invalid code, or decodes the segment if
      // a worker lacked the memory; the rest stays with it.
      engine_from(pos_, Mode::rest);
    } else if (r.kind == SegmentEnd::room_full || s->length >= tuning_.max_segment) {
      drop_guesses();
      front_scan_ = true;
      front_need_ = 0;
    } else if (finishing && s->to_end && s->start + s->length == end_) {
      // The stream's last segment.
      engine_from(pos_, Mode::rest);
    } else {
      // The segment goes on beyond what the worker had: try again with
      // twice as much.
      drop_guesses();
      front_need_ = 2 * s->length;
    }
    break;
  }
  return moved;
}

bool ParallelDecoder::ends_with_clear(std::uint64_t start, std::uint64_t end) const {
  // The group before a segment's end holds its clear code, read at 10 bits
  // or more; which width is not known, so each is looked at.
  for (int width = INIT_BITS + 1; width <= maxbits_; ++width) {
    const auto w = static_cast<unsigned>(width);
    if (end - start < w) break;
    std::uint8_t group[16 + 2] = {};
    std::memcpy(group, at(end - w), w);
    std::uint16_t codes[8];
    unpack_group(group, w, codes);
    for (const std::uint16_t code : codes)
      if (code == clear_code) return true;
  }
  return false;
}

std::uint64_t ParallelDecoder::expected_end(std::uint64_t start, bool finishing) {
  // As long as the last segments, if the group before that end holds a
  // clear code: nearly always the truth in a run of full blocks.
  if (length_ != 0 && guessing_) {
    if (start + length_ > end_) return finishing || window_full() ? scanned_end(start, finishing) : 0;
    if (ends_with_clear(start, start + length_)) return start + length_;
  }
  return scanned_end(start, finishing);
}

// Its end found by following its codes, without the strings; a scan that
// ran out of bytes is tried again with twice as many, or all there will be.
std::uint64_t ParallelDecoder::scanned_end(std::uint64_t start, bool finishing) {
  const auto have = static_cast<std::size_t>(end_ - start);
  if (start != ahead_start_ || ahead_more_) {
    if (start == ahead_start_ && (have == ahead_tried_ || (have < 2 * ahead_tried_ && !finishing && !window_full())))
      return 0;
    const SegmentScan r = scan_segment(at(start), have, maxbits_);
    ahead_start_ = start;
    ahead_more_ = r.kind == SegmentScan::more;
    ahead_tried_ = have;
    ahead_end_ = r.kind == SegmentScan::found ? start + r.next : 0;
  }
  return ahead_end_;
}

bool ParallelDecoder::dispatch(bool finishing) {
  if (mode_ != Mode::workers) return false;
  const auto have = static_cast<std::size_t>(end_ - pos_);
  if (front_scan_) {
    // A segment the workers cannot decode: its end is found without its
    // strings, and the engine decodes it.
    if (have < front_need_ && !finishing && !window_full()) return false;
    const SegmentScan r = scan_segment(at(pos_), have, maxbits_);
    if (r.kind == SegmentScan::found) {
      engine_from(pos_, Mode::segment, pos_ + r.next);
    } else if (r.kind == SegmentScan::bad || finishing || window_full()) {
      engine_from(pos_, Mode::rest);
    } else {
      front_need_ = 2 * have;
      return false;
    }
    return true;
  }
  bool moved = false;
  const std::uint64_t margin = length_ / 8 + 64;
  // The input a segment at `start` expected to end at `end` is given: with
  // bytes to spare for a guess, and the group after a found end.
  const auto given = [&](std::uint64_t start, std::uint64_t end) {
    return std::min<std::uint64_t>(end - start + (end - start == length_ ? margin : 64), tuning_.max_segment);
  };
  if (chain_.empty()) {
    if (have == 0) return false;
    std::size_t need = front_need_;
    std::uint64_t end = 0;
    if (need == 0) {
      end = expected_end(pos_, finishing);
      need = end != 0                ? static_cast<std::size_t>(given(pos_, end))
             : length_ != 0 ? static_cast<std::size_t>(length_ + margin)
                            : std::size_t{64} << 10;
    }
    if (have < need && !finishing && !window_full()) return false;
    Slot* s = free_slot();
    if (s == nullptr) return false;
    // A segment whose end is not known yet is given all there is.
    const std::size_t length = std::min(have, end != 0 ? need : tuning_.max_segment);
    if (!start_job(s, pos_, length)) {
      engine_from(pos_, Mode::rest);
      return true;
    }
    s->end = end;
    moved = true;
  }
  // Guesses: the segments after the last one in flight, where it is
  // expected to end.
  for (;;) {
    const std::uint64_t start = chain_.back()->end;
    if (start == 0) break;
    const std::uint64_t end = expected_end(start, finishing);
    if (end == 0) break;
    const std::uint64_t length = given(start, end);
    if (start + length > end_) break;
    Slot* s = free_slot();
    if (s == nullptr || !start_job(s, start, static_cast<std::size_t>(length))) break;
    s->end = end;
    moved = true;
  }
  return moved;
}

bool ParallelDecoder::advance(Output& out, bool finishing, bool& held) {
  bool moved = false;
  held = false;
  if (mode_ == Mode::head) {
    scan_head(finishing);
    if (mode_ == Mode::head) moved = run_engine(out, finishing);
  }
  if (mode_ == Mode::workers) {
    moved = settle_front(finishing) || moved;
    moved = dispatch(finishing) || moved;
  }
  if ((mode_ == Mode::segment || mode_ == Mode::rest) && ready_.empty()) {
    // Without its memory the engine decodes nothing more.
    held = no_memory_;
    if (!held) moved = run_engine(out, finishing) || moved;
  }
  return moved;
}

std::size_t ParallelDecoder::convert(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                     std::size_t& written, bool finishing) {
  Output out{output, &written};
  std::size_t read = 0;
  bool force = false;  // the window is made room in whatever it moves
  bool stalled = false;
  for (;;) {
    hand_out(out);
    if (written == output.size()) break;
    bool moved = false;
    if (!finishing && read < input.size()) {
      const std::size_t n = take_input(input.subspan(read), force);
      force = false;
      read += n;
      moved = n != 0;
    }
    bool held = false;
    moved = advance(out, finishing, held) || moved;
    if (held) break;
    if (moved || !ready_.empty()) continue;
    if (mode_ != Mode::workers) break;
    // Nothing moved: wait for a worker if there is input it stands in the
    // way of, or the data has ended and its output is still to come.
    bool pending;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending = running_ != 0;
    }
    if (finishing || read < input.size()) {
      if (pending) {
        // The caller decodes a segment still queued rather than wait for
        // a worker to take it.
        if (!workers_.run_queued()) wait_for_job();
        continue;
      }
      // Done since they were looked at.
      if (!chain_.empty()) continue;
    }
    if (!finishing && read < input.size() && !stalled) {
      // Input is left that only a move of the window makes room for.
      stalled = force = true;
      continue;
    }
    break;
  }
  return read;
}

bool ParallelDecoder::pump(Source& in, Sink& sink, bool& ended, bool& read_failed, std::uint64_t& bytes_in,
                           std::uint64_t& bytes_out) {
  Output out{{}, nullptr, &sink, false, &bytes_out};
  // Every way out waits for the reads and writes given out first, that of
  // an exception too.
  struct Guard {
    ParallelDecoder* owner;
    ~Guard() {
      if (owner != nullptr) owner->drop_io();
    }
  } guard{this};
  const auto leave = [&](bool written) {
    guard.owner = nullptr;
    end_io(out);
    return written && !out.refused;
  };
  bool force = false;  // the window is made room in whatever it moves
  for (;;) {
    if (mode_ == Mode::workers && helpers_) start_io();
    hand_out(out);
    if (out.refused) return leave(false);
    bool moved = false;
    if (!ended && !failed()) {
      const std::size_t n = read_input(in, ended, read_failed, force);
      force = false;
      bytes_in += n;
      moved = n != 0 || ended;
    }
    bool held = false;
    moved = advance(out, ended, held) || moved;
    if (out.refused) return leave(false);
    if (held) return leave(true);
    if (moved || !ready_.empty()) continue;
    if (mode_ == Mode::workers || reading_) {
      bool pending;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending = running_ != 0;
      }
      if (pending) {
        // Without the threads of its own for the source and the sink,
        // this thread decodes a segment still queued rather than wait.
        if (io_ || mode_ != Mode::workers || !workers_.run_queued()) wait_for_job();
        continue;
      }
      if (!chain_.empty()) continue;
    }
    // Nothing moved, nothing runs: done once the data has ended; before
    // that the window is moved to make room for more, whatever it moves.
    if (ended || (force && mode_ != Mode::workers)) return leave(true);
    force = true;
  }
}

bool ParallelDecoder::ready_output() const {
  if (!ready_.empty()) return true;
  if (mode_ == Mode::workers) return false;
  if (no_memory_ || engine_.failed()) return !engine_.output().empty();
  if (!engine_.output().empty() || engine_.holds_codes()) return true;
  // Bytes the engine has yet to decode, unless it is held at a segment
  // start until the workers can take over.
  std::uint64_t limit = end_;
  if (mode_ == Mode::segment) limit = engine_to_;
  if (mode_ == Mode::head) {
    if (switch_set_) limit = switch_at_;
    else if (end_ >= tuning_.start_after) limit = engine_pos_;
  }
  return engine_pos_ < limit;
}

bool ParallelDecoder::waiting(bool finishing) const {
  if (ready_output()) return true;
  if (!finishing) return false;
  if (mode_ == Mode::workers) return !chain_.empty() || front_scan_ || end_ != pos_;
  if (mode_ == Mode::segment) return true;
  if (no_memory_ || engine_.failed()) return false;
  return engine_pos_ != end_;
}

bool ParallelDecoder::failed() const {
  return mode_ != Mode::workers && !no_memory_ && engine_.failed() && engine_.output().empty() &&
         ready_.empty();
}

bool ParallelDecoder::cut_short() const {
  if (mode_ != Mode::workers) return engine_.cut_short();
  if (!any_segment_ || end_ != pos_) return false;
  // The data ends right after a segment, where the sequential decoder has
  // its clear code's group as the last one it read.
  const SegmentScan r = scan_segment(at(last_start_), static_cast<std::size_t>(pos_ - last_start_), maxbits_);
  return r.kind == SegmentScan::found && r.last.cut_short(r.used);
}

}  // namespace vossel::lzw
