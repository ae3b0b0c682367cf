// Named-file conversions interrupted at random moments by one of the
// signals that end a run: SIGINT, SIGTERM, SIGHUP or SIGPIPE, each drawn
// alike.
//
// Whatever the moment of the signal, every file of the run must afterwards
// be in one of these states:
//   intact     its input byte for byte as before, and no output;
//   converted  its input gone and a complete output in its place;
//   both       its input intact next to a complete output (a signal between
//              the finishing step's close of the output and its deletion of
//              the input, with -K from the last write on; and every file
//              converted with -k);
//   partial    with -K only: its input intact and the kept output of the
//              interrupted conversion, a strict prefix of the full output.
// Never both gone, never an incomplete output next to a deleted input, no
// other file in the folder. Converted one at a time (--jobs=1), the files
// are also in order: before the furthest one touched, every file is in its
// final state; converted several at once, each is in one of the states on
// its own. The run ends as the handler ends it (exit code
// 1, or for SIGPIPE killed by that signal again) or with the code of an
// uninterrupted run, and then with every file in its final state; it is
// never ended by another signal and never hangs.
//
// Each trial starts the command on a fresh copy of the files, waits until
// its handlers for all four are installed (so the signal never meets the
// default disposition of the start-up), and sends the signal at a random
// moment: right after the start, anywhere in the run, or at the end of a
// chosen file, found by watching its output reach its full size or take the
// input's modes, and followed by a short delay that lands in the finishing
// of that file or the opening of the next one. One uninterrupted run is timed only to spread the
// moments over the run; no check depends on the speed.
//
// VOSSEL_INTERRUPT_SEED sets the first trial's seed (trial i uses seed + i)
// and VOSSEL_INTERRUPT_TRIALS the number of trials of each variant: a
// failing trial is replayed with its own seed and one trial.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_env.h"
#include <vossel/vossel.h>

namespace vossel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;
using namespace std::chrono_literals;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// splitmix64: one sequence per seed whatever the compiler and library, so
// that a seed replays the same trial anywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

std::optional<std::uint64_t> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::strtoull(v, nullptr, 0);
}

// ---------------------------------------------------------------- the files

// Names with a three-letter extension: compressing puts a Z in its last
// place (book.txt, book.txZ), and decompressing book.txt opens book.txZ and
// writes book.txt again.
struct Sample {
  std::string plain_name;
  std::string packed_name;
  std::string plain;
  std::string packed;  // from an uninterrupted run
};

std::string generated_words(std::size_t n) {
  static constexpr std::array<const char*, 16> syllables = {"ka",  "lo",  "mi", "ne", "ru", "sa",
                                                            "to",  "vi",  "ze", "po", "an", "er",
                                                            "ist", "ung", "or", "el"};
  Rng rng(2024);
  std::string s;
  while (s.size() < n) {
    const std::size_t len = 1 + rng.below(4);
    for (std::size_t i = 0; i < len; ++i) s += syllables[rng.below(syllables.size())];
    s += rng.below(10) == 0 ? '\n' : ' ';
  }
  return s;
}

// Real data, the corpus files end to end, repeated up to `n` bytes; words
// made up here when there is no corpus.
std::string text_of_size(std::size_t n) {
  std::string pool;
  std::error_code ec;
  if (fs::is_directory(VOSSEL_CORPUS_DIR, ec)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(VOSSEL_CORPUS_DIR, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) pool += read_file(f);
  }
  if (pool.empty()) return generated_words(n);
  std::string s;
  while (s.size() < n) s += pool;
  s.resize(n);
  return s;
}

// The order mixes large and tiny files, so that the run has long conversions
// as well as quick successions of finish, open and header steps; the random
// files have no savings and take the path that withdraws the output.
std::vector<Sample> make_samples() {
  const std::size_t sizes[] = {300, 40 * KiB, 1 * MiB, 3 * MiB};
  std::size_t total = 0;
  for (std::size_t s : sizes) total += s;
  const std::string text = text_of_size(total);
  std::size_t at = 0;
  auto next_text = [&](std::size_t n) {
    std::string s = text.substr(at, n);
    at += n;
    return s;
  };
  auto sample = [](std::string name, std::string bytes) {
    std::string packed_name = name;
    packed_name.back() = 'Z';
    return Sample{std::move(name), std::move(packed_name), std::move(bytes), {}};
  };
  std::vector<Sample> v;
  v.push_back(sample("words.txt", next_text(300)));
  v.push_back(sample("notes.txt", next_text(40 * KiB)));
  v.push_back(sample("book.txt", next_text(1 * MiB)));
  v.push_back(sample("empty.dat", ""));
  v.push_back(sample("noise.bin", noise(40 * KiB, 7)));
  v.push_back(sample("one.dat", "x"));
  v.push_back(sample("static.bin", noise(256 * KiB, 99)));
  v.push_back(sample("library.txt", next_text(3 * MiB)));
  return v;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool decodes_to(vossel::Codec& codec, const std::string& stream, const std::string& plain) {
  std::vector<std::uint8_t> out;
  return codec.decompress(bytes_of(stream), out).status == vossel::Status::ok && out.size() == plain.size() &&
         std::equal(out.begin(), out.end(), plain.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// ------------------------------------------------------------- the variants

struct Variant {
  const char* name;
  bool decompress;
  const char* option;  // "", "-k" or "-K"
  int trials;
  // Files converted at once: with one, they are converted in order.
  unsigned jobs;
};

// Shown in the test list as its name, not as bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

std::string in_name(const Variant& v, const Sample& s) {
  return v.decompress ? s.packed_name : s.plain_name;
}
const std::string& in_bytes(const Variant& v, const Sample& s) {
  return v.decompress ? s.packed : s.plain;
}
std::string out_name(const Variant& v, const Sample& s) {
  return v.decompress ? s.plain_name : s.packed_name;
}
const std::string& out_bytes(const Variant& v, const Sample& s) {
  return v.decompress ? s.plain : s.packed;
}

std::vector<std::string> arguments(const Variant& v, const std::vector<Sample>& samples) {
  std::vector<std::string> args;
  if (v.decompress) args.push_back("-d");
  if (*v.option != '\0') args.push_back(v.option);
  args.push_back("--jobs=" + std::to_string(v.jobs));
  for (const Sample& s : samples) args.push_back(s.plain_name);
  return args;
}

// The inputs' permission bits, apart from the 0600 of an output being
// written: an output that shows them has been through the finishing step's
// change of modes, which leaves only the times, the close and the deletion
// of the input.
constexpr unsigned input_mode = 0640;

void lay_out(const fs::path& dir, const Variant& v, const std::vector<Sample>& samples) {
  for (const Sample& s : samples) make_file(dir / in_name(v, s), in_bytes(v, s), input_mode);
}

// ------------------------------------------------------------ one run

bool has_signal(std::uint64_t mask, int sig) { return ((mask >> (sig - 1)) & 1U) != 0; }

// The signals the trials send: those that end a run with exit code 1, and
// SIGPIPE, which its handler ends by SIGPIPE.
const std::vector<int> trial_signals = [] {
  std::vector<int> sigs = ending_signals;
  sigs.push_back(SIGPIPE);
  return sigs;
}();
std::string trial_signal_names() {
  std::string s;
  for (std::size_t i = 0; i < trial_signals.size(); ++i)
    s += (i == 0 ? "" : i + 1 == trial_signals.size() ? " and " : ", ") +
         signal_name(trial_signals[i]);
  return s;
}

// The command has its own handlers for all the signals of the trials
// (their bits of SigCgt).
bool catches_trial_signals(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const std::uint64_t mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return std::all_of(trial_signals.begin(), trial_signals.end(),
                         [mask](int sig) { return has_signal(mask, sig); });
    }
  }
  return false;
}

bool proc_status_readable() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("SigCgt:", 0) == 0) return true;
  return false;
}

struct RunOutcome {
  Result result;
  Micros elapsed{};  // from the handlers' installation to the end (no signal)
  bool handlers_seen = false;  // installed while the run was watched
  // The run was over before the watcher saw it install them: on a busy
  // machine a run of a few milliseconds can be, and then it tells nothing
  // about the handlers (the baseline run checks that they are installed).
  bool over_unseen = false;
  bool stuck_in_handler = false;
};

// Still there with SIGINT blocked, as it is while the handler runs (for any
// of the ending signals), and asleep on a lock.
bool stuck_in_handler(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  std::string line;
  bool blocked = false;
  while (std::getline(status, line))
    if (line.rfind("SigBlk:", 0) == 0)
      blocked = has_signal(std::strtoull(line.c_str() + 7, nullptr, 16), SIGINT);
  std::ifstream wchan(proc + "/wchan");
  std::string waits;
  std::getline(wchan, waits);
  return blocked && waits.find("futex") != std::string::npos;
}


// When the signal goes: `delay` after the handlers' installation, or, with
// a `trigger`, `delay` after the trigger first holds.
struct Moment {
  std::function<bool()> trigger;
  Micros delay{};
  int sig = SIGINT;
};

// Runs the command in `dir`; with a moment, its signal goes then.
RunOutcome run_once(const fs::path& dir, const std::vector<std::string>& args,
                    const std::optional<Moment>& moment) {
  RunOutcome run;
  Child child(in_dir(dir, args));
  child.close_input();
  const auto give_up = Clock::now() + 20s;
  while (child.running() && Clock::now() < give_up) {
    if (catches_trial_signals(child.pid())) {
      run.handlers_seen = true;
      break;
    }
  }
  run.over_unseen = !run.handlers_seen && !child.running();
  Clock::time_point start = Clock::now();
  if (!moment) {
    while (child.running() && Clock::now() < give_up) std::this_thread::sleep_for(20us);
    run.elapsed = std::chrono::duration_cast<Micros>(Clock::now() - start);
    run.result = child.finish(60s);
    return run;
  }
  if (moment->trigger) {
    while (child.running() && !moment->trigger() && Clock::now() < give_up) {
    }
    start = Clock::now();
  }
  // Sleeps for the bulk of the delay, spins for the last stretch.
  const Clock::time_point deadline = start + moment->delay;
  while (Clock::now() + 2ms < deadline && child.running()) std::this_thread::sleep_for(500us);
  while (Clock::now() < deadline && child.running()) {
  }
  child.send_signal(moment->sig);
  // The handler ends the run at once. A run still there after a while is
  // looked at before the long wait for its end.
  const auto soon = Clock::now() + 1s;
  while (child.running() && Clock::now() < soon) std::this_thread::sleep_for(1ms);
  if (child.running() && stuck_in_handler(child.pid())) {
    run.stuck_in_handler = true;
    child.send_signal(SIGKILL);
  }
  run.result = child.finish(30s);
  return run;
}

// ------------------------------------------------------- what is left behind

enum class State { intact, converted, both, partial };
constexpr std::array<const char*, 4> state_names = {"intact", "converted", "both present",
                                                    "partial kept"};
const char* name_of(State s) { return state_names[static_cast<std::size_t>(s)]; }

std::string states_text(const std::vector<Sample>& samples, const std::vector<State>& states) {
  std::string t;
  for (std::size_t i = 0; i < states.size(); ++i)
    t += (t.empty() ? "" : ", ") + samples[i].plain_name + " " + name_of(states[i]);
  return t;
}

struct Look {
  std::vector<State> states;
  std::vector<std::string> problems;
};

Look look_at(const fs::path& dir, const Variant& v, const std::vector<Sample>& samples,
             vossel::Codec& codec) {
  Look look;
  std::set<std::string> allowed;
  const bool keep_input = std::string(v.option) == "-k";
  const bool keep_partial = std::string(v.option) == "-K";
  for (const Sample& s : samples) {
    const std::string in = in_name(v, s);
    const std::string out = out_name(v, s);
    allowed.insert(in);
    allowed.insert(out);
    auto problem = [&](const std::string& what) {
      look.problems.push_back(s.plain_name + ": " + what);
      look.states.push_back(State::intact);
    };
    const FileInfo in_info = info(dir / in);
    const FileInfo out_info = info(dir / out);
    const bool in_ok = in_info.exists && read_file(dir / in) == in_bytes(v, s);
    if (in_info.exists && !in_ok) {
      problem("input changed (" + std::to_string(in_info.size) + " bytes, was " +
              std::to_string(in_bytes(v, s).size()) + ")");
      continue;
    }
    if (!in_info.exists && !out_info.exists) {
      problem("input and output both gone");
      continue;
    }
    if (!in_info.exists && keep_input) {
      problem("input deleted despite -k");
      continue;
    }
    if (!out_info.exists) {
      look.states.push_back(State::intact);
      continue;
    }
    const std::string held = read_file(dir / out);
    const std::string& full = out_bytes(v, s);
    const bool complete = held == full || (!v.decompress && decodes_to(codec, held, s.plain));
    if (complete) {
      look.states.push_back(in_ok ? State::both : State::converted);
      continue;
    }
    const bool prefix = held.size() < full.size() && full.compare(0, held.size(), held) == 0;
    if (in_ok && keep_partial && prefix) {
      look.states.push_back(State::partial);
      continue;
    }
    problem(std::string(prefix ? "truncated" : "wrong") + " output left (" +
            std::to_string(held.size()) + " of " + std::to_string(full.size()) +
            " bytes) next to " + (in_ok ? "the intact input" : "a deleted input"));
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!allowed.count(name)) look.problems.push_back("stray file " + name);
  }
  return look;
}

// ------------------------------------------------------------ the trials

// The files and their streams, made once per process by an uninterrupted
// `vossel -f -k` over all of them (-f so that the random files get a stream
// too); each stream must decode to its file.
struct Prepared {
  std::vector<Sample> samples;
  std::string error;
};

const Prepared& prepared() {
  static const Prepared made = [] {
    Prepared s;
    s.samples = make_samples();
    TempDir dir;
    std::vector<std::string> args = {"-f", "-k"};
    for (const Sample& x : s.samples) {
      write_file(dir / x.plain_name, x.plain);
      args.push_back(x.plain_name);
    }
    const Result r = run_in(dir.path(), args);
    if (r.how_ended() != "exit 0" || !r.err.empty()) {
      s.error = "vossel " + shown(args) + ": " + r.how_ended() + ", " + r.err;
      return s;
    }
    vossel::Codec codec;
    for (Sample& x : s.samples) {
      if (!info(dir / x.packed_name).exists) {
        s.error += x.packed_name + " not made; ";
        continue;
      }
      x.packed = read_file(dir / x.packed_name);
      if (!decodes_to(codec, x.packed, x.plain)) s.error += x.packed_name + " does not decode; ";
    }
    return s;
  }();
  return made;
}

// What an uninterrupted run does, and how long it takes after the
// handler's installation.
struct Baseline {
  int exit_code = 0;
  std::vector<State> final_states;
  double total_us = 0;
};

void measure(const Variant& v, const std::vector<Sample>& samples, vossel::Codec& codec,
             Baseline& b) {
  TempDir dir;
  lay_out(dir.path(), v, samples);
  const RunOutcome run = run_once(dir.path(), arguments(v, samples), std::nullopt);
  ASSERT_TRUE(run.handlers_seen) << "no handlers for " << trial_signal_names() << " were installed";
  ASSERT_TRUE(run.result.exited()) << run.result.how_ended();
  ASSERT_NE(run.result.exit_code, 1) << "an uninterrupted run ends with the handler's code";
  ASSERT_EQ(run.result.err.find_first_not_of('\n'), std::string::npos) << run.result.err;
  const Look look = look_at(dir.path(), v, samples, codec);
  ASSERT_TRUE(look.problems.empty()) << look.problems.front();
  b.exit_code = run.result.exit_code;
  b.final_states = look.states;
  b.total_us = static_cast<double>(run.elapsed.count());
}

enum class Window { start, spread, written, stamped };
constexpr std::array<const char*, 4> window_names = {"start", "spread", "output written",
                                                     "output given its modes"};

struct Aim {
  Window window;
  Moment moment;
  std::string text;
};

// A fifth of the signals right after the start, a third anywhere in the run
// (and a little beyond its end), the rest at the end of a chosen file, at
// one of two points of its finishing step, or as soon as the run is seen
// past that point: once its output has its full size (the last write, then
// modes and times, close, deletion of the input), with a mostly short delay
// that also reaches into the opening of the next file; or once the output
// has the input's modes, with a delay of a few microseconds at most.
Aim choose_moment(Rng& rng, const Baseline& b, const fs::path& dir, const Variant& v,
                  const std::vector<Sample>& samples) {
  auto micros = [](double us) { return Micros(static_cast<Micros::rep>(us)); };
  const double pick = rng.uniform();
  if (pick < 0.2)
    return {Window::start, {{}, micros(rng.uniform() * 300)}, "at the handler's installation"};
  if (pick < 0.53)
    return {Window::spread,
            {{}, micros(rng.uniform() * b.total_us * 1.1)},
            "at the handler's installation (spread over the run)"};
  const std::size_t i = rng.below(samples.size());
  const bool stamped = rng.uniform() < 0.5;
  const double u = rng.uniform();
  const Micros delay = micros(stamped ? u * 8 : u * u * u * 300);
  const fs::path in = dir / in_name(v, samples[i]);
  const fs::path out = dir / out_name(v, samples[i]);
  const auto full = static_cast<off_t>(out_bytes(v, samples[i]).size());
  const std::optional<fs::path> next =
      i + 1 < samples.size() ? std::optional(dir / out_name(v, samples[i + 1])) : std::nullopt;
  // The fallback looks are fewer, so that the output is watched closely.
  auto trigger = [in, out, full, next, stamped, looks = 0]() mutable {
    struct stat st {};
    if (stat(out.c_str(), &st) == 0) {
      if (!stamped && st.st_size >= full) return true;
      if (stamped && (st.st_mode & 07777) == input_mode) return true;
    }
    if (++looks % 8 != 0) return false;
    return access(in.c_str(), F_OK) != 0 || (next && access(next->c_str(), F_OK) == 0);
  };
  return {stamped ? Window::stamped : Window::written,
          {trigger, delay},
          (stamped ? "once the output of " : "once the full output of ") + samples[i].plain_name +
              (stamped ? " had the input's modes," : " was written,")};
}

// The moment, then the signal: drawn last, so that a seed's moment is the
// one it was before the signal was drawn at all.
Aim choose(Rng& rng, const Baseline& b, const fs::path& dir, const Variant& v,
           const std::vector<Sample>& samples) {
  Aim aim = choose_moment(rng, b, dir, v, samples);
  aim.moment.sig = trial_signals[rng.below(trial_signals.size())];
  aim.text = signal_name(aim.moment.sig) + " " + aim.text;
  return aim;
}

struct Tally {
  int trials = 0;
  int interrupted = 0;
  int finished = 0;
  int spread_interrupted = 0;
  std::array<int, 4> windows{};
  std::map<int, int> signals;  // trials by the signal sent
  std::array<int, 4> states{};
  std::map<std::size_t, int> touched;  // furthest file not intact (1-based; 0: none)
};

int trial_count(const Variant& v) {
  if (auto n = env_number("VOSSEL_INTERRUPT_TRIALS")) return static_cast<int>(*n);
#ifdef VOSSEL_INTERRUPT_SANITIZED
  return (v.trials + 1) / 2;
#else
  return v.trials;
#endif
}

// How the run ended, and whether the files fit the order of the run; adds
// to `look.problems`.
struct Verdict {
  bool interrupted = false;  // ended as the handler ends it
  bool finished = false;     // the code of an uninterrupted run
  std::size_t touched = 0;   // the furthest file not intact, 1-based; 0: none
};

Verdict judge(const RunOutcome& run, int sig, const Baseline& b, const Variant& variant,
              const std::vector<Sample>& samples, Look& look) {
  Verdict v;
  std::vector<std::string>& problems = look.problems;
  const Result& r = run.result;
  if (!run.handlers_seen && !run.over_unseen) {
    problems.push_back("no handlers for " + trial_signal_names() + " were seen installed");
  }
  if (run.stuck_in_handler) {
    problems.push_back("hung in the signal handler (SIGINT blocked, waiting on a lock)");
  } else if (r.timed_out) {
    problems.push_back("hung: killed after 30 s");
  } else if (sig == SIGPIPE && r.term_signal == SIGPIPE) {
    v.interrupted = true;
  } else if (r.term_signal != 0) {
    problems.push_back("ended by signal " + std::to_string(r.term_signal));
  } else if (r.exit_code == 1 && sig != SIGPIPE) {
    v.interrupted = true;
  } else if (r.exit_code == b.exit_code) {
    v.finished = true;
  } else {
    problems.push_back("exit " + std::to_string(r.exit_code) + ", neither " +
                       (sig == SIGPIPE ? "an end by SIGPIPE" : "1") + " nor the " +
                       std::to_string(b.exit_code) + " of an uninterrupted run");
  }
  if (r.err.find_first_not_of('\n') != std::string::npos)
    problems.push_back("standard error: " + r.err.substr(0, 400));
  if (v.finished && look.states != b.final_states)
    problems.push_back("the run ended normally with unfinished files");
  // Files converted one at a time are converted in order: before the
  // furthest one touched, every file is in its final state. Several at
  // once, each is in one of the states on its own.
  for (std::size_t i = 0; i < look.states.size(); ++i)
    if (look.states[i] != State::intact) v.touched = i + 1;
  for (std::size_t i = 0; variant.jobs == 1 && i + 1 < v.touched; ++i)
    if (look.states[i] != b.final_states[i])
      problems.push_back(samples[i].plain_name + " is " + name_of(look.states[i]) +
                         " although a later file was touched");
  return v;
}

class InterruptTrials : public ::testing::TestWithParam<Variant> {};

TEST_P(InterruptTrials, EveryFileIntactOrConverted) {
  if (!proc_status_readable())
    GTEST_SKIP() << "no /proc/<pid>/status: the handler's installation cannot be seen";
  const Prepared& s = prepared();
  ASSERT_EQ(s.error, "");
  const Variant& v = GetParam();
  vossel::Codec codec;
  Baseline b;
  measure(v, s.samples, codec, b);
  if (HasFatalFailure()) return;

  const std::uint64_t base_seed =
      env_number("VOSSEL_INTERRUPT_SEED")
          .value_or((static_cast<std::uint64_t>(std::random_device{}()) << 20) ^
                    static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()));
  const std::vector<std::string> args = arguments(v, s.samples);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  Tally tally;
  int failures = 0;
  for (int t = 0; t < trial_count(v) && failures < 3; ++t) {
    const std::uint64_t seed = base_seed + static_cast<std::uint64_t>(t);
    Rng rng(seed);
    TempDir dir;
    lay_out(dir.path(), v, s.samples);
    const Aim aim = choose(rng, b, dir.path(), v, s.samples);
    const RunOutcome run = run_once(dir.path(), args, aim.moment);
    Look look = look_at(dir.path(), v, s.samples, codec);
    const std::vector<std::string>& problems = look.problems;

    const Verdict verdict = judge(run, aim.moment.sig, b, v, s.samples, look);
    ++tally.trials;
    tally.interrupted += verdict.interrupted;
    tally.finished += verdict.finished;
    tally.spread_interrupted += verdict.interrupted && aim.window == Window::spread;
    ++tally.windows[static_cast<std::size_t>(aim.window)];
    ++tally.signals[aim.moment.sig];
    for (State st : look.states) ++tally.states[static_cast<std::size_t>(st)];
    if (verdict.interrupted) ++tally.touched[verdict.touched];

    if (!problems.empty()) {
      ++failures;
      std::string listed;
      for (const std::string& p : problems) listed += "\n  " + p;
      ADD_FAILURE() << "trial seed " << seed << " (vossel " << shown(args) << "), "
                    << aim.text << " " << aim.moment.delay.count() << " us later; "
                    << run.result.how_ended() << listed
                    << "\n  files: " << states_text(s.samples, look.states)
                    << "\n  replay: VOSSEL_INTERRUPT_SEED=" << seed
                    << " VOSSEL_INTERRUPT_TRIALS=1 interrupt_tests --gtest_filter=" << filter;
    }
  }

  // Nearly every signal spread over the run lands inside a conversion; with
  // -K some of those must have left their output behind.
  if (std::string(v.option) == "-K" && tally.spread_interrupted >= 8) {
    EXPECT_GT(tally.states[static_cast<std::size_t>(State::partial)], 0)
        << "no interrupted conversion kept its partial output";
  }

  std::ostringstream line;
  line << "interrupt trials [" << v.name << "]: " << tally.trials << " run (seed " << base_seed
       << "; uninterrupted run " << static_cast<long>(b.total_us / 1000) << " ms, exit "
       << b.exit_code << "): " << tally.interrupted
       << " interrupted (exit 1, or ended by SIGPIPE for that signal), " << tally.finished
       << " finished before the signal";
  line << "; aimed at";
  for (std::size_t w = 0; w < window_names.size(); ++w)
    line << (w ? ", " : " ") << window_names[w] << " " << tally.windows[w];
  line << "; signals";
  for (const auto& [sig, count] : tally.signals) line << " " << signal_name(sig) << " " << count;
  line << "; files";
  for (std::size_t st = 0; st < state_names.size(); ++st)
    line << (st ? ", " : " ") << state_names[st] << " " << tally.states[st];
  line << "; interrupted runs by the furthest file with an output or a deleted input:";
  for (const auto& [file, count] : tally.touched)
    line << " " << (file == 0 ? std::string("none") : s.samples[file - 1].plain_name) << " "
         << count;
  std::cout << line.str() << std::endl;
  RecordProperty("summary", line.str());
}

// Names for the test list: letters, digits and underscores only.
const Variant variants[] = {
    {"compress", false, "", 200, 1},
    {"decompress", true, "", 100, 1},
    {"compress_keep_input", false, "-k", 30, 1},
    {"compress_keep_partial", false, "-K", 40, 1},
    {"decompress_keep_partial", true, "-K", 30, 1},
    // Several files in flight at once.
    {"compress_at_once", false, "", 100, 4},
    {"decompress_at_once", true, "", 60, 4},
    {"compress_keep_partial_at_once", false, "-K", 30, 4},
};

INSTANTIATE_TEST_SUITE_P(Variants, InterruptTrials, ::testing::ValuesIn(variants),
                         [](const ::testing::TestParamInfo<Variant>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace vossel::test
