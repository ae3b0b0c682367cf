// Everything the command's behaviour depends on: the settings read from the
// command line; the Run, which holds what spans the files (there is one for
// the whole run, the_run()); the FileJob, one file's conversion from its
// name to its outcome; and the Workspace a file is converted with, the
// converters and the buffers between them and the files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vossel/vossel.h>

#include "messages.h"
#include "platform/platform.h"
#include "status.h"

namespace vossel::driver {

struct Settings {
  bool do_decomp = false;             // decompress instead of compress
  bool to_stdout = false;             // every result to standard output; no files made or finished
  bool overwrite = false;             // replace an existing output without asking
  bool force = false;                 // keep a compressed result that is larger than its input
  bool keep_input = false;            // do not delete the input after a conversion
  bool keep_output_on_error = false;  // leave a partial output in place on errors and signals
  bool no_header = false;             // streams carry no three-byte header
  bool block_mode = true;             // clear codes allowed
  bool verbose = false;               // report each file on standard error
  std::int16_t maxbits = vossel::max_bits;  // widest code (of streams without header, when decompressing)
  std::optional<unsigned> threads;    // --threads, for both directions; unset: each direction's own
  std::optional<unsigned> jobs;       // --jobs: files converted at once; unset or 0: automatic
  bool recursive = false;             // --recursive: folders named are descended
  // What is done with each input: converted, or (--test, --list) its
  // stream decoded or followed without any output; the last one given
  // counts.
  enum class Action { convert, test, list };
  Action action = Action::convert;
  bool progress = false;              // --progress: a status line on a terminal
  bool synchronous = false;           // --synchronous: outputs synced before their inputs go
  std::string in_path;                // directory prefix for input names
  std::string out_path;               // directory prefix for output names
};

constexpr const char* version_text = "$Header: vossel,v 4.10e 88/12/11 22:00:00 qod Release $";

// What spans the files of a run.
struct Run {
  Settings settings;
  std::string program_name = "vossel";  // prefix of most messages
  bool background = false;              // started with the interrupt signal ignored
  std::vector<std::string> file_list;   // names from the command line, in order
  bool file_list_mode = false;          // names were given: outputs are files

  // The run's outcome, as the files are done in their order: the status of
  // the last one, and whether any named input was refused or kept where it
  // should have been replaced (it could not be opened, was not a usable
  // stream, an output was in its way, or it changed or proved cut short
  // during its conversion). The run then exits 1 when its last file went
  // well.
  ExitStatus exit_status = STATUS_OK;
  bool input_refused = false;

  // The threads of a decompression when --threads does not say: the
  // library's choice while one file is converted at a time, one while
  // several are (the files then share the cores).
  unsigned decompress_threads = 0;

  // The outputs this run has made and kept, by file identity, with the
  // input each came from: never to be replaced by a later one. Used by the
  // files in flight at once.
  void remember_output(const platform::FileStatus& made, const std::string& from);
  std::optional<std::string> made_from(const platform::FileStatus& there) const;

 private:
  mutable std::mutex made_mutex_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> made_outputs_;
};

Run& the_run();

// The converters one file at a time is converted with, and the buffers
// between them and the files. A workspace is kept with its memory from one
// file to the next; the compressor also carries the filler of its code
// groups over, as every stream this command ever wrote has it.
struct Workspace {
  // Made on first use (a refusal of their memory is then that file's).
  vossel::Compressor& compressor() {
    if (!compressor_) compressor_.emplace();
    return *compressor_;
  }
  vossel::Decompressor& decompressor() {
    if (!decompressor_) decompressor_.emplace();
    return *decompressor_;
  }

  // The current input and output descriptors, and the buffers between them
  // and the converters: input is read in pieces of the input buffer's
  // size, [input_start, input_end) not yet converted; output goes out when
  // its buffer is full and at the end of each conversion.
  platform::FdSource input_source{platform::stdin_fd};
  platform::FdSink output_sink{platform::stdout_fd};
  std::array<std::uint8_t, 24576> input_buffer{};
  std::size_t input_start = 0;
  std::size_t input_end = 0;
  std::array<std::uint8_t, 128 << 10> output_buffer{};
  std::size_t output_used = 0;

  std::optional<vossel::Compressor> compressor_;
  std::optional<vossel::Decompressor> decompressor_;
  // The compressor's memory has been had for the run's settings (which
  // stay the same from file to file): it is kept, so a later file's
  // conversion cannot be refused it.
  bool compressor_reserved = false;
};

// One file's conversion, from its name to its outcome: its names, its
// descriptors, its messages and its status. In filter mode the one
// conversion of standard input is one too, named "stdin" and "stdout".
struct FileJob {
  FileJob(Run& r, Workspace& w, bool held_messages = false, unsigned partial_slot = 0)
      : run(r), space(w), messages(held_messages), slot(partial_slot) {}
  FileJob(const FileJob&) = delete;
  FileJob& operator=(const FileJob&) = delete;
  ~FileJob();

  Run& run;
  Workspace& space;
  Messages messages;
  unsigned slot;  // which of the partial outputs a signal removes is this one's

  const Settings& settings() const { return run.settings; }

  std::string in_name = "stdin";    // the input, for messages
  std::string out_name = "stdout";  // the output, for messages and removal
  char saved_ext_char = 0;          // extension character replaced by the suffix
  bool partial_output = false;      // out_name is a file this run made and has not finished
  ExitStatus exit_status = STATUS_OK;
  bool input_refused = false;       // see Run::input_refused

  // The named input, opened with its status taken before the conversion
  // read it (and perhaps moved its access time).
  platform::InputFile input_file;
  // The output file, -1 when none, and its status when created (when known).
  int output_fd = -1;
  platform::FileStatus output_status{};
  bool output_status_known = false;
  // The decompression ended where its stream shows it was cut short.
  bool input_truncated = false;

  // Replaces in_name, keeping the fault handler's view of it valid.
  void set_in_name(std::string name);

  // How much of each buffer a conversion in the current direction uses:
  // the compressed side reads and writes in pieces of 24 KiB, the plain
  // side reads in pieces of 12 KiB, decoded output goes out 128 KiB at a
  // time.
  std::size_t input_piece() const { return settings().do_decomp ? 24576 : 12288; }
  std::size_t output_piece() const {
    return settings().do_decomp ? space.output_buffer.size() : 24576;
  }

  // The settings for the library: of the streams to write, or of the
  // streams without header to read, with the threads of the run's
  // direction. Unless --threads says otherwise, decompression takes a
  // thread for each core (Run::decompress_threads), since its output is the
  // same with any number; compression stays on one, as the parallel layout
  // is a different stream (the one the golden checksums fix is the
  // one-thread stream).
  vossel::Settings stream_settings() const {
    const Settings& s = settings();
    vossel::Settings v;
    v.maxbits = s.maxbits;
    v.block_mode = s.block_mode;
    v.header = !s.no_header;
    v.threads = s.threads.value_or(s.do_decomp ? run.decompress_threads : 1U);
    return v;
  }
};

}  // namespace vossel::driver
