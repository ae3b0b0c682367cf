// Decompression of a stream in block mode on worker threads, behind a
// Decompressor whose settings ask for more than one thread.
//
// The stream is a chain of segments (decompress/segment.h) that decode on
// their own. Their starts are not known before the previous one is
// decoded, but blocks from the compressor are nearly all the same length
// in bytes, so once two segments in a row have had the same length, the
// next starts are guessed from it, where the group before that end holds
// a clear code. Where it does not (a chunk of the parallel layout ends in
// a short block, and blocks may have any length), or no length is known
// yet, the segment's end is found ahead of the workers by following its
// codes without their strings (scan_segment, decompress/scan.h), at
// several times the speed of decoding. Workers decode the segments at the
// starts so found, each to its clear code, which proves where it ends. A
// segment's output is taken only if it is `cleared` and its start is the
// true end of the one before; on a wrong guess the guesses after it are
// dropped and decoding goes on from the true end.
//
// Everything else is left to the sequential engine, started at a true
// segment start as on a new stream without header, so that it gives the
// same bytes, the same invalid code at the same place and the same verdict
// on the end of the data as it would have from the start of the stream:
// the stream's last segment, one with an invalid code, one whose output
// does not fit a worker's room (its end is then found by following the
// code widths, without the strings, and decoding goes on on the workers
// after it). After an invalid code the rest of the stream stays with the
// engine.
//
// Checkpoints, when the engine keeps them, are the engine's (it is given
// its origin in the stream whenever it starts afresh) and the starts of
// the segments taken from the workers, noted as they are taken, in order;
// a guess is never noted.
//
// The calling thread is one of the threads that decode: whenever it would
// wait for the workers, it takes the segment queued first and decodes it
// itself; unless pump() has its helpers (below). Each thread decodes into
// a desk of its own (its table and an output buffer) that no other thread
// touches, and copies the output to the segment's slot, from which it is
// written out.
//
// The workers start only once the stream has shown it is large enough
// (ParallelTuning::start_after): until then the engine decodes from the
// start of the stream as the one-thread Decompressor does, and decoding
// moves to the workers at the next segment start.
//
// Memory stays bounded whatever the stream: a window of stream bytes (and
// a second one of the same size, to move what it keeps to while workers
// still read the first: they decode their segments where they lie in it),
// for each of a few segments per thread an output buffer of fixed room,
// reused, and a desk for each thread, where it decodes before it copies
// the segment's output to its buffer.
//
// From a Source to a Sink (pump()), this thread copies no byte: the source
// reads into the window's free end and the sink is given each segment's
// output from its buffer, the engine's from its history. With helpers
// (pump_workers()), once the workers run, a reader thread makes the reads,
// and the moves of the window too (it copies what is kept to the other
// buffer before it reads after it), and a writer thread the writes of the
// segments' output, each in order; the caller hands out the buffers and
// checks the order alone, and the engine's own output waits for the
// writes before it. Memory for any of it that cannot be had leaves the
// stream to the engine, which has its own, and a helper that cannot be
// started leaves its work to the caller: the bytes are the same, only the
// speed is not.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/workers.h"
#include "decompress/decompress_engine.h"
#include "decompress/segment.h"
#include "vossel/vossel.h"

namespace vossel::lzw {

// The thresholds of the parallel path. Tests and the fuzz target lower
// them so that small streams take it too.
struct ParallelTuning {
  // Stream bytes seen before the workers start.
  std::size_t start_after = std::size_t{1} << 20;
  // A segment's output room on a worker; 0: from the memory budget.
  std::size_t segment_room = 0;
  // A segment's input given to a worker at most; longer ones go to the
  // engine.
  std::size_t max_segment = std::size_t{1} << 20;
  // Whether pump() has its helpers for the source and the sink: as the
  // cores allow (pump_workers()), or always, or never.
  enum class Helpers { by_cores, always, never } helpers = Helpers::by_cores;
};
// For tests only: what decoders made from now on use. Not for use while
// decoders are being made on other threads.
void set_parallel_tuning(const ParallelTuning& tuning);
ParallelTuning parallel_tuning();
// For tests: the segments whose output was taken from the workers, by all
// decoders of the process so far.
std::uint64_t segments_from_workers();
// For tests: the guessed segment starts found wrong, by all decoders of
// the process so far.
std::uint64_t wrong_guesses();
// For tests: the segments decoded on the calling thread rather than on a
// worker, by all decoders of the process so far.
std::uint64_t segments_on_caller();

// The threads a Decompressor with `threads` (its setting) decodes on
// without pump()'s helpers (pump_workers(), below), the calling thread
// among them: that many less one workers, and the caller,
// which decodes a segment whenever it would otherwise wait for them.
// Fewer than 2 means no workers. Threads beyond the cores only take turns
// with the caller, which hands out the buffers: they slow it down.
//
// The automatic choice (0) is one for each core, at most
// kAutomaticThreads. Measured on a machine of 15 cores (AMD EPYC, shared)
// on 1 GB of text, its one-thread stream and its parallel layout, from a
// file to /dev/null through pump() without its helpers, whole process,
// medians of 7 runs each paired with one of --threads=1 (about 0.8 s):
// 1.6 times one thread at 2 threads, 2.9 to 3.0 at 4, 3.5 to 3.7 at 6,
// 4.4 to 4.7 at 8, 4.6 to 5.0 at 10, 3.8 to 5.0 at 12 and 3.6 to 4.0 at
// 15: the gain stops between 8 and 10, and past 10 the parallel layout
// slows down (the caller's reads into the window and its scans for the
// ends of the short blocks are the bound). Through the push objects,
// whose caller also copies every byte in and out, the gain stops at 4
// (2.6 to 3.0) and 8 is within 10% of it. Every count from 2 on is faster
// than one thread.
constexpr unsigned kAutomaticThreads = 8;
// An explicit setting is used up to the cores (at least 2) and at most
// this many: more gain nothing and their memory would pass 64 MiB.
constexpr unsigned kMaxDecodeThreads = 16;
unsigned decode_workers(unsigned threads);

// From a Source to a Sink (pump()), on a machine with cores to spare, the
// source is read and the sink written on threads of their own (helpers)
// and the caller only hands out the buffers and checks their order: every
// thread asked for is then a worker. pump_workers() gives how many, or 0
// for the way without helpers (decode_workers()): the threads asked for,
// where that leaves the cores for the kPumpHelpers threads (the reader,
// the writer and the caller); for the automatic choice, or for more than
// that, all the cores the helpers leave, where those are at least
// kAutomaticThreads; otherwise 0. Measured on a machine of 15 cores (AMD
// EPYC, shared) on 1 GB of text, its one-thread stream and its parallel
// layout, whole process, to /dev/null, medians of 7 runs paired with the
// way without helpers at the same count: 0.87 to 0.90 of its time at 2,
// 0.82 at 4, 0.93 to 1.0 at 8, and 12 workers with helpers 0.74 to 0.84
// of 15 threads without; paired with one thread (about 0.86 s), 12 with
// helpers 6.4 times faster on the one-thread stream, 8 without 6.2. With
// the machine's processors limited to 8, 4 or 5 threads with helpers are
// 0.87 to 0.95 of the time of as many without, but 1.1 to 1.3 times
// that of 7 or 8 without, which the automatic choice there takes. To a
// file the writer's thread also takes the copy into the system's cache
// off the caller: 0.92 of the time at 8 threads.
constexpr unsigned kPumpHelpers = 3;
unsigned pump_workers(unsigned threads);

class ParallelDecoder {
 public:
  // For the codes after the header of a stream in block mode with codes up
  // to `maxbits` (10..16) bits, which `engine` (reserved, started for that
  // stream) has not yet been given any of, on `threads` threads (2 or
  // more, from decode_workers): the caller and threads - 1 workers; with
  // `helpers` (for pump(), threads from pump_workers) threads workers, and
  // in pump() the helpers for the source and the sink.
  ParallelDecoder(DecompressEngine& engine, int maxbits, unsigned threads, bool helpers = false);
  ~ParallelDecoder();
  ParallelDecoder(const ParallelDecoder&) = delete;
  ParallelDecoder& operator=(const ParallelDecoder&) = delete;

  // Takes what it can of `input` (none once finishing) into its window and
  // writes output into `output` from `written` on, which it advances;
  // returns the bytes taken. Waits for the workers only when it can
  // neither take input nor write output, or when `finishing` (the data has
  // ended) and output is still to come.
  std::size_t convert(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                      std::size_t& written, bool finishing);

  // The same from a source to a sink, to the end of the data: the source
  // reads straight into the window's free end, and the output goes to the
  // sink straight from where it was decoded (a worker's buffer, the
  // engine's history), in order, so that this thread copies nothing. Once
  // the workers run, the reads and the writes of the workers' output are
  // made on two threads of their own (one call at a time each, in order),
  // so that this thread only hands out buffers and checks their order; an
  // exception from the source or the sink is thrown here once those
  // threads are done.
  // `ended` says the data has already ended (no read is made); it is set
  // once the source gives 0 or -1 (then `read_failed`). Counts the bytes
  // read and those the sink took. Returns false once the sink refused
  // bytes; true once everything is written, an invalid code has been met
  // (failed()) or the engine's memory was refused (no_memory()).
  bool pump(Source& in, Sink& out, bool& ended, bool& read_failed, std::uint64_t& bytes_in,
            std::uint64_t& bytes_out);

  // Output is ready to be written now, or will be without more input once
  // finishing.
  bool waiting(bool finishing) const;
  // An invalid code has been met, and everything before it written.
  bool failed() const;
  // The engine's memory was refused when it had to start afresh.
  bool no_memory() const { return no_memory_; }
  // With everything written after finishing: whether the data ends where
  // no complete stream ends.
  bool cut_short() const;
  // Waits until no job runs, as at the end of a stream: the guesses still
  // being decoded then are of no use, and nothing is left behind.
  void wait_idle();

 private:
  struct Slot;
  // Where output goes: the caller's room from *written on, or a sink.
  struct Output {
    std::span<std::uint8_t> room{};
    std::size_t* written = nullptr;
    Sink* sink = nullptr;
    bool refused = false;       // the sink refused bytes
    std::uint64_t* sent = nullptr;  // bytes the sink took
    // What may still be given now.
    std::size_t space() const;
    // Gives up to space() of [bytes, bytes + n); returns how many.
    std::size_t give(const std::uint8_t* bytes, std::size_t n);
  };
  enum class Mode {
    head,     // the engine from the start of the stream; workers not yet
    workers,  // segments on the workers from pos_
    segment,  // the engine on [engine_from_, engine_to_), then workers
    rest,     // the engine to the end of the stream
  };

  // Stream positions are offsets in the codes after the header; the window
  // holds [base_, end_).
  std::uint8_t* window() const { return buffers_[current_].get(); }
  const std::uint8_t* at(std::uint64_t pos) const { return window() + (pos - base_); }
  std::size_t take_input(std::span<const std::uint8_t> input, bool force);
  void make_room(std::size_t size, bool force);
  // Room for up to `want` bytes at the window's end, moving or (at the
  // stream's start) growing it as needed: how many fit.
  std::size_t free_end(std::size_t want, bool force);
  bool grow_window(std::size_t size);
  void compact();
  std::uint64_t keep_from() const;
  bool window_full() const { return end_ - keep_from() >= capacity_; }
  Slot* free_slot();

  std::size_t read_input(Source& in, bool& ended, bool& read_failed, bool force);
  // pump()'s reads and writes on threads of their own, once the workers
  // run: start_io() starts them (io_; without them the work stays on this
  // thread), the reads come in through read_input(), the writes go out
  // through hand_out(); wait_writes() waits for the writes given out
  // (before the engine writes on this thread), end_io() for everything,
  // and throws what the source or sink threw.
  void start_io();
  // No read or write given out is still running (under mutex_).
  bool io_idle() const { return writes_ == 0 && (!reading_ || read_done_); }
  std::size_t read_ahead(Source& in, bool& ended, bool& read_failed, bool force);
  bool write_ahead(Slot* s, Sink* sink);
  void wait_writes(Output& out);
  void end_io(Output& out);
  // On the way out of pump() by an exception: the reads and writes given
  // out are waited for (the writes not yet begun are not made), so that
  // none outlives the source or the sink.
  void drop_io();
  void hand_out(Output& out);
  bool run_engine(Output& out, bool finishing);
  // One round of the modes' work after new input; true when it moved.
  // `held`: the engine, left without its memory, decodes nothing more.
  bool advance(Output& out, bool finishing, bool& held);
  void scan_head(bool finishing);
  bool settle_front(bool finishing);
  bool dispatch(bool finishing);
  bool ends_with_clear(std::uint64_t start, std::uint64_t end) const;
  std::uint64_t expected_end(std::uint64_t start, bool finishing);
  std::uint64_t scanned_end(std::uint64_t start, bool finishing);
  bool start_job(Slot* slot, std::uint64_t start, std::size_t length);
  bool start_workers();
  void engine_from(std::uint64_t pos, Mode mode, std::uint64_t to = 0);
  void drop_guesses();
  struct Desk;
  Desk* this_desk(unsigned thread);
  void wait_for_job();
  bool ready_output() const;

  DecompressEngine& engine_;
  const int maxbits_;
  const unsigned threads_;
  const bool helpers_;
  const ParallelTuning tuning_;
  std::size_t room_ = 0;  // of each slot's output

  Mode mode_ = Mode::head;
  // The window grows as the stream's start fills it, up to its capacity,
  // which it has once the workers are to start: a small stream never
  // holds more than it needs. Not cleared: pages are had as they fill.
  // The workers decode straight from it: a move while jobs still read it
  // copies what is kept to the other buffer, of the same size, had when
  // first needed, once no job reads that one (users_, under mutex_).
  std::unique_ptr<std::uint8_t[]> buffers_[2];
  unsigned current_ = 0;
  std::size_t users_[2] = {0, 0};
  std::size_t allocated_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t end_ = 0;

  // The engine's input: from engine_pos_ up to engine_to_ in segment mode,
  // to the end of the window otherwise.
  std::uint64_t engine_pos_ = 0;
  std::uint64_t engine_from_ = 0;
  std::uint64_t engine_to_ = 0;
  bool no_memory_ = false;

  // Checkpoints: the engine's origin when it began the stream (the header's
  // bytes), and in workers mode the output of the stream before pos_.
  const std::uint64_t in_base_;
  std::uint64_t out_at_pos_ = 0;

  // Head mode: segment starts found by following the code widths, and the
  // one where the workers take over once wanted.
  std::uint64_t scan_at_ = 0;          // the latest segment start found
  std::uint64_t scan_before_ = 0;      // the one before it
  std::size_t scan_tried_ = 0;         // bytes after scan_at_ the last scan had
  bool scan_dead_ = false;             // no more starts can be found
  std::uint64_t switch_at_ = 0;
  bool switch_set_ = false;

  // Workers mode: pos_ is the true start of the next segment, last_start_
  // that of the one that ended there (for the verdict when the data ends
  // there), length_ the segment length guesses are made with (0: none).
  std::uint64_t pos_ = 0;
  std::uint64_t last_start_ = 0;
  bool any_segment_ = false;  // pos_ is the end of a segment
  std::uint64_t previous_length_ = 0;
  std::uint64_t length_ = 0;
  std::size_t front_need_ = 0;  // bytes after pos_ the next try wants
  bool front_scan_ = false;     // the segment at pos_ is found by scanning
  std::uint64_t taken_ = 0;     // segments taken from the workers
  std::uint64_t wrong_ = 0;     // guesses from length_ found wrong
  bool guessing_ = true;        // length_ is used for guesses

  // The latest segment whose end was looked for by following its codes:
  // its start, the bytes the scan had, and the end found (0: none).
  std::uint64_t ahead_start_ = UINT64_MAX;
  std::size_t ahead_tried_ = 0;
  std::uint64_t ahead_end_ = 0;
  bool ahead_more_ = false;  // the scan ran out of bytes

  Workers workers_;
  bool workers_started_ = false;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::deque<Slot*> chain_;  // dispatched, in order of their starts
  std::deque<Slot*> ready_;  // taken, their output being written
  std::size_t handed_ = 0;   // of ready_.front()'s output

  // pump()'s threads for the source and the sink, with what they tell
  // (under mutex_ but for io_ and reading_, which are this thread's).
  Workers reader_;
  Workers writer_;
  bool io_ = false;           // they run
  bool io_tried_ = false;
  bool reading_ = false;      // a read has been given out
  bool read_done_ = false;    // and has returned
  std::ptrdiff_t read_got_ = 0;
  std::size_t read_asked_ = 0;
  bool read_moved_ = false;   // into the other buffer, after the kept bytes
  std::uint64_t read_from_ = 0;  // the first of them
  std::size_t writes_ = 0;    // writes given out and not done
  bool sink_refused_ = false;
  std::uint64_t io_sent_ = 0;  // bytes the sink took on its thread
  std::exception_ptr io_error_;

  // The working memory of each thread that decodes segments: desks_[0]
  // the caller's, desks_[i] that of worker i (Workers::index()), each
  // touched by its own thread alone, had when it first decodes.
  std::vector<std::unique_ptr<Desk>> desks_;

  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::size_t running_ = 0;     // jobs not finished, reads and writes too (under mutex_)
  std::uint64_t finished_ = 0;  // jobs finished so far (under mutex_)
};

}  // namespace vossel::lzw
