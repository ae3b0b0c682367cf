// Everything the command's behaviour depends on, in one place: the settings
// read from the command line, the run state of the current conversion, and
// the standard streams with their buffers. There is one Process for the
// whole run (process()); the engines get what they need from it explicitly.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/engine.h"
#include "common/status.h"
#include "platform/platform.h"

namespace vossel::driver {

struct Settings {
  bool do_decomp = false;             // decompress instead of compress
  bool to_stdout = false;             // every result to standard output; no files made or finished
  bool overwrite = false;             // replace an existing output without asking
  bool force = false;                 // keep a compressed result that is larger than its input
  bool keep_input = false;            // do not delete the input after a conversion
  bool keep_output_on_error = false;  // leave a partial output in place on errors and signals
  bool no_header = false;             // streams carry no three-byte header
  std::uint8_t block_mode = lzw::BLOCK_MODE;  // clear codes allowed (the flag bit itself)
  bool verbose = false;               // report each file on standard error
  std::int16_t maxbits = lzw::MAXBITS;  // widest code; each decompressed header replaces it
  std::string in_path;                // directory prefix for input names
  std::string out_path;               // directory prefix for output names
};

constexpr const char* version_text = "$Header: vossel,v 4.10e 88/12/11 22:00:00 qod Release $";

struct Process {
  Settings settings;

  // Run state.
  std::string program_name = "vossel";  // prefix of most messages
  bool background = false;              // started with the interrupt signal ignored
  std::vector<std::string> file_list;   // names from the command line, in order
  bool file_list_mode = false;          // names were given: outputs are files
  std::string in_name = "stdin";        // current input, for messages
  std::string out_name = "stdout";      // current output, for messages and removal
  char saved_ext_char = 0;              // extension character replaced by the suffix
  bool partial_output = false;          // out_name is a file this run made and has not finished
  ExitStatus exit_status = STATUS_OK;
  // A named input was refused or kept where it should have been replaced:
  // it could not be opened, was not a usable stream, an output was in its
  // way, or it changed or proved cut short during its conversion. The run
  // then exits 1 when its last file went well.
  bool input_refused = false;

  // The current named input, opened with its status taken before the
  // conversion read it (and perhaps moved its access time).
  platform::InputFile input_file;
  // The current output file, -1 when none, and its status when created
  // (when known).
  int output_fd = -1;
  platform::FileStatus output_status{};
  bool output_status_known = false;
  // The outputs this run has created and kept, by file identity, with the
  // input each came from: never to be replaced by a later one.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> made_outputs;
  // The current decompression ended where its stream shows it was cut short.
  bool input_truncated = false;

  // Standard input and output. The uncompressed side of a conversion always
  // gets plain_buffer and the compressed side compressed_buffer.
  std::array<std::uint8_t, 12288> plain_buffer{};
  std::array<std::uint8_t, 24576> compressed_buffer{};
  platform::FdSource input_source{platform::stdin_fd};
  platform::FdSink output_sink{platform::stdout_fd};
  lzw::InputStream input;
  lzw::OutputStream output;

  // Code tables and code I/O state, kept from one conversion to the next.
  lzw::Workspace workspace;

  // The buffers of the input and the output side for the current direction.
  std::span<std::uint8_t> input_buffer() {
    return settings.do_decomp ? std::span<std::uint8_t>(compressed_buffer) : plain_buffer;
  }
  std::span<std::uint8_t> output_buffer() {
    return settings.do_decomp ? std::span<std::uint8_t>(plain_buffer) : compressed_buffer;
  }

  // Replaces in_name, keeping the fault handler's view of it valid.
  void set_in_name(std::string name);

  lzw::StreamSettings stream_settings() const {
    return {settings.maxbits, settings.block_mode, settings.no_header};
  }
};

Process& process();

}  // namespace vossel::driver
