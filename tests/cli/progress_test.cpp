// --progress: while a conversion runs on a terminal, one status line on
// standard error with the name, the bytes read and written, the share of
// the input read and the speed; erased at the end, so that the terminal
// then shows what a run without it shows. Without a terminal, not a byte
// of it.
//
// The runs are slowed down by a read that waits (the test library's
// hold:BYTES:MS, or a pipe fed with a pause) for longer than the line's
// first redraw is due, so that at least one line is drawn however fast or
// slow the machine is; how many is never counted.
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Text that compresses, then noise that hardly does: a result with
// savings, and a compressed form large enough to be held in the middle.
const std::string data = sample_text(6000) + noise(150000);
const std::string hold = "hold:30000:300";

// What a terminal shows after `transcript`: a carriage return goes back to
// the start of the line, a line feed to the start of the next, and text
// overwrites what is there. Blanks at the end of a line do not show.
std::string screen(std::string_view transcript) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char c : transcript) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string shown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t end = lines[i].find_last_not_of(' ');
    shown += lines[i].substr(0, end == std::string::npos ? 0 : end + 1);
    if (i + 1 < lines.size()) shown += '\n';
  }
  return shown;
}

// The texts drawn over the line: each piece that a carriage return begins
// and another one ends, blanks at its end dropped, blank ones left out.
Names drawn_lines(std::string_view transcript) {
  Names drawn;
  std::size_t at = transcript.find('\r');
  while (at != std::string_view::npos) {
    const std::size_t next = transcript.find_first_of("\r\n", at + 1);
    if (next == std::string_view::npos || transcript[next] == '\n') break;
    std::string_view piece = transcript.substr(at + 1, next - at - 1);
    const std::size_t end = piece.find_last_not_of(' ');
    if (end != std::string_view::npos) drawn.emplace_back(piece.substr(0, end + 1));
    at = next;
  }
  return drawn;
}

std::string escaped(std::string_view text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(text), special, R"(\$&)");
}

// A whole status line for `name`, with or without the percentage.
bool is_status_line(const std::string& line, const std::string& name, bool with_percentage) {
  const std::string size = R"([0-9]+(\.[0-9])? (B|KiB|MiB|GiB))";
  const std::regex form(escaped(name) + ": " + (with_percentage ? "[0-9]{1,3}%, " : "") + size +
                        " read, " + size + " written, " + size + "/s");
  return std::regex_match(line, form);
}

std::string shown_lines(const Names& lines) {
  std::string s;
  for (const std::string& line : lines) s += "\n  " + hex(line) + "  " + line;
  return s;
}

// One run of vossel on a terminal in a folder of its own that holds
// `files`, the named input's reads held by `hold`; with `reply`, the
// overwrite question is awaited and answered.
struct TerminalRun {
  Result result;
  std::string transcript;
  std::string screen;
  TempDir dir;
};
void run_on_terminal(TerminalRun& run, const std::vector<std::pair<std::string, std::string>>& files,
                     const Names& args, const std::string& held, const std::string& reply = "") {
  for (const auto& [name, bytes] : files) write_file(run.dir / name, bytes);
  Command cmd = in_dir(run.dir.path(), args);
  cmd.output_path = run.dir / "stdout";
  const Hooked hooked(hold, held);
  PtyChild child(cmd);
  const std::string question = "x.Z already exists;\ndo you wish to overwrite x.Z (y or n)? ";
  if (!reply.empty()) {
    EXPECT_TRUE(child.wait_for_output(question)) << hex(child.transcript());
    child.type(reply);
  }
  run.result = child.finish();
  EXPECT_TRUE(hooked.fired()) << "the run was not held";
  run.transcript = run.result.err;
  // The test's terminal echoes nothing; a user's shows the reply after
  // the question.
  std::string seen = run.transcript;
  if (!reply.empty() && seen.rfind(question, 0) == 0) seen.insert(question.size(), reply);
  run.screen = screen(seen);
}

// Feeds `bytes` into the named pipe in two pieces, with a pause between
// them longer than the first redraw of the line takes to be due.
std::thread feed_with_pause(const fs::path& fifo, const std::string& bytes) {
  return std::thread([fifo, &bytes] {
    FifoWriter writer(fifo);
    const std::size_t half = bytes.size() / 2;
    if (!writer.write_all(std::string_view(bytes).substr(0, half)) || !writer.wait_drained()) return;
    std::this_thread::sleep_for(300ms);
    writer.write_all(std::string_view(bytes).substr(half));
  });
}

TEST(Progress, LineWhileTheConversionRunsThenTheScreenOfARunWithout) {
  VOSSEL_PTY_OR_SKIP();
  const std::string packed_data = packed(data);
  const std::string long_name(60, 'n');
  const std::string longer_name(78, 'n');
  enum class Drawn { whole, cut, none };
  struct Case {
    std::string what;
    Names args;  // --progress is added
    std::string input;  // the file held
    bool compressed_input;
    Drawn drawn;
    std::string reply;  // an output there, replaced after this reply
  };
  const std::vector<Case> cases = {
      {"compressing", {"x"}, "x", false, Drawn::whole, ""},
      {"compressing -v", {"-v", "x"}, "x", false, Drawn::whole, ""},
      {"decompressing -v", {"-d", "-v", "x.Z"}, "x.Z", true, Drawn::whole, ""},
      {"-c", {"-c", "x"}, "x", false, Drawn::whole, ""},
      {"after the overwrite question", {"-v", "x"}, "x", false, Drawn::whole, "y\n"},
      // The line is cut to 79 columns where the width is not known.
      {"a long name", {long_name}, long_name, false, Drawn::cut, ""},
      // A -v report that already fills the line is left alone.
      {"a long name, -v", {"-v", longer_name}, longer_name, false, Drawn::none, ""},
      {"a name with a tab, -v", {"-v", "a\tb"}, "a\tb", false, Drawn::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> files = {
        {c.input, c.compressed_input ? packed_data : data}};
    if (!c.reply.empty()) files.emplace_back("x.Z", "the user's own file\n");
    Names with = c.args;
    with.insert(with.begin(), "--progress");
    TerminalRun plain, shown;
    run_on_terminal(plain, files, c.args, c.input, c.reply);
    run_on_terminal(shown, files, with, c.input, c.reply);

    EXPECT_EQ(plain.transcript.find('\r'), std::string::npos) << "a line without --progress";
    EXPECT_EQ(shown.result.how_ended(), plain.result.how_ended());
    EXPECT_EQ(shown.screen, plain.screen) << hex(shown.transcript);
    EXPECT_EQ(shown.dir.entries(), plain.dir.entries());
    for (const std::string& name : plain.dir.entries())
      EXPECT_TRUE(read_file(shown.dir / name) == read_file(plain.dir / name)) << name << " differs";

    const Names lines = drawn_lines(shown.transcript);
    switch (c.drawn) {
      case Drawn::whole:
        ASSERT_FALSE(lines.empty()) << hex(shown.transcript);
        for (const std::string& line : lines) {
          EXPECT_TRUE(is_status_line(line, c.input, true)) << shown_lines(lines);
          EXPECT_LE(line.size(), 79U);
        }
        break;
      case Drawn::cut:
        ASSERT_FALSE(lines.empty()) << hex(shown.transcript);
        for (const std::string& line : lines) {
          EXPECT_EQ(line.size(), 79U) << shown_lines(lines);
          EXPECT_EQ(line.substr(0, c.input.size() + 2), c.input + ": ") << shown_lines(lines);
        }
        break;
      case Drawn::none:
        EXPECT_EQ(shown.transcript, plain.transcript);
        break;
    }
  }
}

// Filter mode from a pipe: the name is stdin, and there is no percentage
// since the size is not known.
TEST(Progress, FilterModeFromAPipe) {
  VOSSEL_PTY_OR_SKIP();
  const Result plain = vossel({"-v"}, data);
  ASSERT_EQ(plain.how_ended(), "exit 0") << plain.err;
  TempDir dir;
  make_fifo(dir / "in");
  Command cmd = in_dir(dir.path(), {"--progress", "-v"});
  cmd.input_path = dir / "in";
  cmd.output_path = dir / "out";
  PtyChild child(cmd);
  std::thread feeder = feed_with_pause(dir / "in", data);
  feeder.join();
  const Result r = child.finish();
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(screen(r.err), plain.err) << hex(r.err);
  EXPECT_TRUE(read_file(dir / "out") == plain.out) << "the output differs";
  const Names lines = drawn_lines(r.err);
  ASSERT_FALSE(lines.empty()) << hex(r.err);
  for (const std::string& line : lines) EXPECT_TRUE(is_status_line(line, "stdin", false)) << line;
}

// Standard error a file: the same bytes as without --progress, and the
// same outputs, also when the run is held long enough for a line.
TEST(Progress, NothingWithoutATerminal) {
  const std::string packed_data = packed(data);
  struct Case {
    Names args;
    std::string input;  // a named file, or standard input (a pipe) when empty
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {{"-v", "x"}, "x", data},
      {{"-v", "-d", "x.Z"}, "x.Z", packed_data},
      {{"-v", "-c", "x"}, "x", data},
      {{"-v"}, "", data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    std::string err[2], out[2], how_ended[2];
    Names entries[2];
    for (int with = 0; with < 2; ++with) {
      TempDir dir;
      TempDir elsewhere;
      if (!c.input.empty()) write_file(dir / c.input, c.bytes);
      Names args = c.args;
      if (with) args.insert(args.begin(), "--progress");
      Command cmd = in_dir(dir.path(), args);
      cmd.output_path = elsewhere / "out";
      const int fd = open((elsewhere / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      cmd.error_fd = fd;
      Result r;
      if (c.input.empty()) {
        make_fifo(elsewhere / "in");
        cmd.input_path = elsewhere / "in";
        std::thread feeder = feed_with_pause(elsewhere / "in", c.bytes);
        r = run(cmd);
        feeder.join();
      } else {
        const Hooked hooked(hold, c.input);
        r = run(cmd);
        EXPECT_TRUE(hooked.fired()) << "the run was not held";
      }
      close(fd);
      how_ended[with] = r.how_ended();
      err[with] = read_file(elsewhere / "err");
      out[with] = read_file(elsewhere / "out");
      entries[with] = dir.entries();
    }
    EXPECT_EQ(how_ended[1], how_ended[0]);
    EXPECT_EQ(how_ended[0], "exit 0");
    EXPECT_EQ(err[1], err[0]) << hex(err[1]);
    EXPECT_TRUE(out[1] == out[0]) << "standard output differs";
    EXPECT_EQ(entries[1], entries[0]);
  }
}

}  // namespace
}  // namespace vossel::test
