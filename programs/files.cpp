#include "files.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "convert.h"
#include "entry.h"
#include "naming.h"
#include "finish.h"
#include "report.h"
#include "tree.h"
#include "platform/platform.h"

namespace vossel::driver {

namespace {

void close_input(Process& p) {
  platform::close_input(p.input_file);
  attach_input(p, -1);
}

// Opens the current input, or says why it is not converted. Only regular
// files are made into files (the finishing step deletes them); with -c any
// stream but a folder may be read, unless it was found in a folder
// (`regular_only` says which).
bool open_current_input(Process& p, bool regular_only) {
  switch (platform::open_input(p.in_name, regular_only, p.input_file)) {
    case platform::InputOpen::opened:
      return true;
    case platform::InputOpen::failed:
      platform::report_system_error(p.in_name);
      p.input_refused = true;
      return false;
    case platform::InputOpen::directory:
      platform::report_system_error(p.in_name, EISDIR);
      p.input_refused = true;
      return false;
    case platform::InputOpen::not_regular:
      std::fprintf(stderr, "%s:  -- not a regular file: unchanged\n", p.in_name.c_str());
      return false;
  }
  return false;
}

// An output this run made from another input, found under out_name: never
// replaced, with or without -f.
bool made_by_this_run(Process& p, const platform::FileStatus& there) {
  const auto made = p.made_outputs.find({there.device, there.inode});
  if (made == p.made_outputs.end()) return false;
  std::fprintf(stderr, "%s: %s was just made from %s -- not overwritten\n", p.in_name.c_str(),
               p.out_name.c_str(), made->second.c_str());
  p.input_refused = true;
  return true;
}

// Asks on the terminal whether out_name may be replaced. The answer is read
// from the standard error handle: standard input is the file being
// converted. Only a reply beginning with a lower-case y says yes.
bool may_overwrite(const Process& p) {
  std::fprintf(stderr, "%s already exists;", p.out_name.c_str());
  int reply = 'n';
  if (may_ask(p)) {
    std::fprintf(stderr, "\ndo you wish to overwrite %s (y or n)? ", p.out_name.c_str());
    std::fflush(stderr);
    int c = platform::read_answer_byte();
    if (c >= 0) reply = c;
    // Drop the rest of the line, so that a later question starts afresh.
    while (c >= 0 && c != '\n') c = platform::read_answer_byte();
    if (c == -2) platform::report_system_error("stderr");
  }
  if (reply == 'y') return true;
  std::fprintf(stderr, "\tnot overwritten\n");
  return false;
}

// Ends the file's line on standard error: the line that the verbose
// report, a message or the finishing step began.
outcome::RunEnd end_line(const Process& p, const outcome::Finished& finished) {
  if (finished.end) return finished.end;
  if (p.exit_status != STATUS_OK || p.settings.verbose || finished.line_begun) std::fputc('\n', stderr);
  return std::nullopt;
}

// One name of the list: its conversion, or why it was left alone.
outcome::RunEnd process_file(Process& p, const WalkItem& item) {
  Settings& s = p.settings;
  p.exit_status = STATUS_OK;
  p.saved_ext_char = 0;
  if (refused_folder(p, item)) return std::nullopt;
  p.set_in_name(walk_in_name(item, s, p.saved_ext_char));
  if (!s.do_decomp && has_z_suffix(p.in_name)) {
    if (!item.in_tree || s.verbose)  // silent for a file found in a folder
      std::fprintf(stderr, "%s: already has %s suffix -- no change\n", p.in_name.c_str(), "Z");
    return std::nullopt;
  }

  close_input(p);
  if (!open_current_input(p, !s.to_stdout || item.in_tree)) return std::nullopt;
  attach_input(p, p.input_file.fd);
  if (s.do_decomp && !read_stream_header(p)) {
    if (const outcome::RunEnd end = outcome::report_status(p)) return end;  // a read error
    p.input_refused = true;
    return std::nullopt;
  }

  p.out_name = walk_out_name(item, p.in_name, s, p.saved_ext_char);
  if (!s.to_stdout) {
    platform::FileStatus there;
    const bool output_there = platform::name_status(p.out_name, there) == 0;
    if (output_there && p.input_file.status_error == 0 && there.same_file_as(p.input_file.status)) {
      // The output's name leads to the input itself (a link either way):
      // replacing it would destroy the data being converted, and a failure
      // halfway would leave nothing. Not even -f overrides this.
      std::fprintf(stderr, "%s: same file as %s -- no change\n", p.in_name.c_str(),
                   p.out_name.c_str());
      p.input_refused = true;
      return std::nullopt;
    }
    if (output_there && made_by_this_run(p, there)) return std::nullopt;
    if (!s.overwrite && platform::exists(p.out_name) && !may_overwrite(p)) {
      p.input_refused = true;
      return std::nullopt;
    }
  }

  convert(p);
  if (const outcome::RunEnd end = outcome::report_status(p)) return end;
  if (s.to_stdout) {
    if (reported_cut_short(p)) p.input_refused = true;
    return std::nullopt;
  }
  return end_line(p, outcome::finish_file(p));
}

// A file whose conversion could not have the memory it needs at some
// point on the way, where not the engine but an allocation said so: the
// same outcome as the engine's refusal of its memory.
outcome::RunEnd file_without_memory(Process& p) {
  p.exit_status = STATUS_NO_MEMORY;
  (void)outcome::report_status(p);
  if (p.settings.to_stdout) return std::nullopt;
  return end_line(p, outcome::finish_without_memory(p));
}

}  // namespace

bool may_ask(const Process& p) { return !p.background && platform::is_terminal(platform::stderr_fd); }

outcome::RunEnd process_file_list(Process& p) {
  NameWalker walk(p.file_list, p.settings);
  while (const std::optional<WalkItem> item = walk.next()) {
    outcome::keep_memory_reserve();
    outcome::RunEnd end;
    try {
      end = process_file(p, *item);
    } catch (const std::bad_alloc&) {
      end = file_without_memory(p);
    }
    if (end) return end;
  }
  close_input(p);
  return std::nullopt;
}

}  // namespace vossel::driver
