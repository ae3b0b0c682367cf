// Compression on several threads: the stream layout of Settings::threads
// other than 1, in block mode.
//
// The input is cut into chunks of kChunkSize bytes, each compressed from an
// empty table by an engine of its own (compress/compress_engine.h) as its
// own blocks, and their bytes are put together in order; the header comes
// once, with the first chunk. Every chunk but the last ends with its
// pending code, a clear code and the rest of that code's group as filler
// (CompressEngine::end_chunk), so that the reader, which drops the rest of
// the group after a clear code read at more than 9 bits, starts the next
// chunk on a group boundary with 9-bit codes and an empty table: the
// chunks decode as one stream. The last chunk ends as a whole stream does.
//
// A clear code read at 9 bits ends no group, so a chunk that another
// follows must not end in a block too short to reach 10-bit codes. A
// block's n-th code stands for n bytes at most (zeros come closest), so
// 255 codes cover at most 32,640 bytes, and a block of more has at least
// the 256 codes after which the reader's width is 10. Such a chunk
// therefore clears a full table only while at least kKeepFullTail bytes
// of it are left for the block after the clear, and otherwise keeps the
// full table to its end, as a stream without block mode does.
//
// Whether a full chunk is the last one is known only when more input comes
// or the input ends, and only then does the chunk go to a worker. Which
// engine or thread compresses a chunk changes nothing: each starts with a
// group buffer of zeros. So the stream depends on the input and the
// settings alone, never on the threads, and an input of at most one chunk
// gives the stream one thread gives (from a writer that has not written
// before).
//
// Output is handed out in order, and a chunk's output only once the driver
// has had to wait for it: when all the chunks of the window are in flight
// and more input comes, or at finish(). So what each call reads and writes
// does not depend on how fast the workers are, and a call that reports
// needs_input leaves nothing waiting. The window has two and a half chunks
// for each thread, and input buffers for two: a chunk compressed gives its
// input buffer back at once and waits with its output alone, so that a
// thread held up by the system stops the others later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/memory.h"
#include "common/workers.h"
#include "compress/compress_engine.h"
#include "vossel/vossel.h"

namespace vossel::lzw {

// The layout's constants: they fix its bytes, and every reader of the
// format depends on neither.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kKeepFullTail = std::size_t{64} << 10;
// More bytes than the longest block of 255 codes: a block of this many has
// 10-bit codes at its end.
constexpr std::size_t kShortestWideBlock = 255 * 256 / 2 + 1;

// For the engine tests and the fuzz target only: other chunk sizes (the
// stream is then of the same kind, with other bytes), and the chunks done
// on the calling thread, as when no worker thread can be started.
struct ParallelOptions {
  std::size_t chunk_size = kChunkSize;
  std::size_t keep_full_tail = kKeepFullTail;  // kShortestWideBlock..chunk_size
  bool use_threads = true;
};

class ParallelCompressor {
 public:
  // The engines' tables come from `allocator`, only ever on the thread
  // that calls these functions.
  explicit ParallelCompressor(BlockAllocator& allocator = heap_allocator(), const ParallelOptions& options = {});
  ~ParallelCompressor();
  ParallelCompressor(const ParallelCompressor&) = delete;
  ParallelCompressor& operator=(const ParallelCompressor&) = delete;

  // A new stream with `settings` (valid for compression, in block mode);
  // what the last one left in flight is dropped. The threads are those
  // settings.threads stands for (resolve_threads).
  void start(const Settings& settings);
  // The first chunk's engine now: ok or no_memory (then also status()).
  // The engines and buffers of later chunks are had as they are needed.
  Status reserve();
  // As Compressor::update() and finish(), which hand their calls on to
  // these for the streams of this layout. update() may wait for a worker.
  Step update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
  Step finish(std::span<std::uint8_t> output);
  // Lets go of what the current stream has in flight: queued chunks are
  // skipped, and the call waits for those being compressed.
  void abandon();

  State state() const { return state_; }
  Status status() const { return status_; }
  std::uint64_t bytes_in() const { return bytes_in_; }
  std::uint64_t bytes_out() const { return bytes_out_; }

 private:
  struct Chunk {
    // A buffer of the pool while the chunk is filled, queued or compressed.
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::size_t handed = 0;  // bytes of the output handed out
    bool first = false;      // carries the header
    bool last = false;       // ends the stream
    // Written by the job, read by the driver once `done`, under mutex_.
    bool done = true;
    bool no_memory = false;
  };

  void fail(Status status);
  Step done(Step step, bool input_left);
  // The chunk being filled, the oldest one in flight.
  Chunk& filling() { return *ring_[(head_ + in_flight_) % slots_]; }
  Chunk& oldest() { return *ring_[head_]; }
  // At the first chunk sent: the threads, and the window they need. A
  // stream of one chunk is compressed here.
  bool open_window(bool last);
  // Copies the oldest chunk's output into the room once it was waited for,
  // and lets go of the chunk when all of it is out.
  void hand_out(std::span<std::uint8_t> output, Step& step);
  // Waits for the oldest chunk; false when it ran out of memory.
  bool wait_oldest();
  // Gives the chunk being filled an input buffer, waiting for a job to give
  // one back when all there may be are in use; false without memory.
  bool take_input(Chunk& chunk);
  // Sends the chunk being filled to a worker (or compresses it here);
  // false when its memory cannot be had.
  bool dispatch(bool last);
  // An engine for the stream's settings ready for each chunk that may be
  // compressed at the same time as the others in flight.
  bool ready_engines(std::size_t needed);
  bool compress_chunk(Chunk& chunk, CompressEngine& engine);
  void run_job(Chunk& chunk);

  BlockAllocator& allocator_;
  const ParallelOptions options_;
  Settings settings_{};
  unsigned threads_ = 0;  // worker threads for this stream; 0: none
  std::unique_ptr<Workers> workers_;
  unsigned workers_asked_ = 0;  // the threads workers_ was started with

  // The window's chunks in flight, and the one being filled after them, in
  // a ring of slots_ chunks; ring_ keeps more from earlier streams.
  std::vector<std::unique_ptr<Chunk>> ring_;
  std::size_t window_ = 1;
  std::size_t slots_ = 1;
  // The input buffers: fewer than the window has chunks, since a chunk
  // compressed needs only its output, which is smaller. So a chunk whose
  // thread is held up delays its output, not the others' work. Those not
  // held by a chunk are spare_ (under mutex_).
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t inputs_ = 0;  // made
  std::size_t input_cap_ = 1;
  std::size_t head_ = 0;                      // the oldest chunk in flight
  std::size_t in_flight_ = 0;                 // sent and not all handed out
  bool oldest_waited_ = false;                // its output is waiting
  bool last_sent_ = false;
  std::uint64_t chunks_sent_ = 0;

  // The engines, and those not compressing a chunk: a job takes one and
  // gives it back. There are never fewer than chunks being compressed.
  std::vector<std::unique_ptr<CompressEngine>> engines_;
  std::size_t engines_ready_ = 0;  // reserved for this stream's settings
  std::vector<CompressEngine*> idle_;

  std::mutex mutex_;
  std::condition_variable chunk_done_;
  std::atomic<bool> abandoning_{false};

  State state_ = State::needs_input;
  Status status_ = Status::ok;
  bool reserved_ = false;
  bool finishing_ = false;
  std::uint64_t bytes_in_ = 0;
  std::uint64_t bytes_out_ = 0;
};

}  // namespace vossel::lzw
