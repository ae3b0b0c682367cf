// Golden checksums of compressed output.
//
// The compressor's bytes are fixed by the stream format, down to the filler
// after a partial group, so any change to the engine must leave every
// output byte as it was. The expected SHA-256 and size of each input
// compressed at every code width, with and without clear codes, are kept in
// golden/samples.sha256 for the generated samples, always checked, so that
// a clone without the corpus still has every byte guarded, and in
// golden/compressed.sha256 for the corpus files, checked when the corpus is
// present.
//
// Rewriting the files, from the build folder:
// - After a sample was added or changed, with the corpus present:
//     VOSSEL_GOLDEN_UPDATE=samples tests/lzw/lzw_tests --gtest_filter='Inputs/GoldenTest.*'
//   The corpus lines are checked as in any run, and samples.sha256 is
//   written only if all of them held: its new lines then come from a
//   compressor whose bytes the corpus confirms.
// - After a deliberate format change (there should be none), the same with
//   VOSSEL_GOLDEN_UPDATE=1 rewrites both files.
// Each line can also be checked by hand, for instance
//   vossel -b12 -C < calgary/book1 | sha256sum
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "test_support.h"

namespace vossel::lzw::test {
namespace {

const std::string kCorpusGolden = VOSSEL_GOLDEN_DIR "/compressed.sha256";
const std::string kSamplesGolden = VOSSEL_GOLDEN_DIR "/samples.sha256";

struct GoldenInput {
  std::string name;  // "generated/words" or a corpus path
  bool sample;
};

void PrintTo(const GoldenInput& g, std::ostream* os) { *os << g.name; }

const std::string& golden_file(const GoldenInput& g) { return g.sample ? kSamplesGolden : kCorpusGolden; }

std::vector<GoldenInput> golden_inputs() {
  std::vector<GoldenInput> all;
  for (const std::string& name : sample_names()) all.push_back({name, true});
  for (const std::string& file : corpus_files()) all.push_back({file, false});
  return all;
}

// "-b16" or "-b16 -C", as on the command line that gives the same bytes.
std::string setting_key(int maxbits, bool block) {
  return "-b" + std::to_string(maxbits) + (block ? "" : " -C");
}

struct GoldenEntry {
  std::string sha256;
  std::size_t size = 0;
  bool operator==(const GoldenEntry&) const = default;
};

// Lines: "<sha256> <compressed size> <input> <options>", keyed by
// "<input> <options>".
std::map<std::string, GoldenEntry> read_golden(const std::string& path) {
  std::map<std::string, GoldenEntry> golden;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenEntry e;
    std::string input;
    fields >> e.sha256 >> e.size >> input;
    std::string options;
    std::getline(fields, options);
    options.erase(0, options.find_first_not_of(' '));
    golden[input + " " + options] = e;
  }
  return golden;
}

std::string input_of(const std::string& key) { return key.substr(0, key.find(' ')); }

// The comment names the usual way to rewrite each file.
void write_golden(const std::string& path, const std::map<std::string, GoldenEntry>& entries,
                  const char* what, const char* mode) {
  std::ofstream file(path);
  file << "# SHA-256 and size of each " << what << " compressed with the options shown.\n"
       << "# Written by lzw_tests with VOSSEL_GOLDEN_UPDATE=" << mode << "; see golden_test.cpp.\n";
  for (const auto& [key, e] : entries) {
    const std::size_t space = key.find(' ');
    file << e.sha256 << ' ' << e.size << ' ' << key.substr(0, space) << ' ' << key.substr(space + 1) << '\n';
  }
}

// VOSSEL_GOLDEN_UPDATE: unset, "samples", or any other value for both files.
enum class Update { none, samples, all };
Update update_mode() {
  const char* v = std::getenv("VOSSEL_GOLDEN_UPDATE");
  if (v == nullptr) return Update::none;
  return std::strcmp(v, "samples") == 0 ? Update::samples : Update::all;
}

bool writes(const GoldenInput& g) {
  const Update mode = update_mode();
  return mode == Update::all || (mode == Update::samples && g.sample);
}

// What an updating run has seen: the entries computed for each file, and
// how the corpus lines it checked fared.
struct UpdateRun {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, GoldenEntry>> computed;  // file -> key -> entry
  std::size_t corpus_files_checked = 0;
  std::size_t corpus_lines_differing = 0;
};
UpdateRun& update_run() {
  static UpdateRun run;
  return run;
}

class GoldenTest : public testing::TestWithParam<GoldenInput> {
 public:
  static void TearDownTestSuite() {
    const Update mode = update_mode();
    if (mode == Update::none) return;
    UpdateRun& run = update_run();
    if (mode == Update::samples) {
      const std::size_t corpus = corpus_files().size();
      if (corpus == 0 || run.corpus_files_checked != corpus) {
        ADD_FAILURE() << kSamplesGolden << " not written: the corpus lines must all be checked in the "
                      << "same run (corpus at " << VOSSEL_CORPUS_DIR << ": " << corpus << " files, "
                      << run.corpus_files_checked << " checked)";
        return;
      }
      if (run.corpus_lines_differing != 0) {
        ADD_FAILURE() << kSamplesGolden << " not written: " << run.corpus_lines_differing
                      << " corpus lines differ, so this compressor's bytes are not the golden ones";
        return;
      }
    } else {
      // Lines of inputs not seen in this run (corpus missing) are kept.
      std::map<std::string, GoldenEntry> corpus = read_golden(kCorpusGolden);
      for (const auto& [key, e] : run.computed[kCorpusGolden]) corpus[key] = e;
      write_golden(kCorpusGolden, corpus, "input", "1");
    }
    // Lines of samples that no longer exist go; those of samples filtered
    // out of this run stay.
    const std::vector<std::string> names = sample_names();
    std::map<std::string, GoldenEntry> samples;
    for (const auto& [key, e] : read_golden(kSamplesGolden)) {
      if (std::find(names.begin(), names.end(), input_of(key)) != names.end()) samples[key] = e;
    }
    for (const auto& [key, e] : run.computed[kSamplesGolden]) samples[key] = e;
    write_golden(kSamplesGolden, samples, "generated sample", "samples");
  }
};

TEST_P(GoldenTest, CompressedBytesAreUnchanged) {
  const GoldenInput& g = GetParam();
  const Bytes& input = data_input(g.name);
  const std::map<std::string, GoldenEntry> golden = read_golden(golden_file(g));
  ASSERT_FALSE(golden.empty() && !writes(g)) << "cannot read " << golden_file(g);
  UpdateRun& run = update_run();
  Codec codec;  // one for all settings, as one command run for many files
  for (int maxbits = 12; maxbits <= 16; ++maxbits) {
    for (bool block : {true, false}) {
      const std::string key = g.name + " " + setting_key(maxbits, block);
      Bytes packed;
      codec.compress(input, packed, settings_for(maxbits, block));
      const GoldenEntry got{sha256_hex(packed), packed.size()};
      if (writes(g)) {
        const std::lock_guard lock(run.mutex);
        run.computed[golden_file(g)][key] = got;
        continue;
      }
      const auto it = golden.find(key);
      if (!g.sample) {
        const std::lock_guard lock(run.mutex);
        if (it == golden.end() || got != it->second) ++run.corpus_lines_differing;
      }
      if (it == golden.end()) {
        ADD_FAILURE() << "no golden checksum for " << key << " in " << golden_file(g) << " (a new input?)";
        continue;
      }
      EXPECT_EQ(got.size, it->second.size) << key;
      EXPECT_EQ(got.sha256, it->second.sha256) << key;
    }
  }
  if (!g.sample) {
    const std::lock_guard lock(run.mutex);
    ++run.corpus_files_checked;
  }
}

std::string golden_name(const testing::TestParamInfo<GoldenInput>& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, GoldenTest, testing::ValuesIn(golden_inputs()), golden_name);

TEST(GoldenFileTest, SampleLinesNameTheCurrentSamples) {
  // A sample renamed or dropped takes its lines along; left behind they
  // would guard nothing, and the configure step counts samples by them.
  const std::map<std::string, GoldenEntry> golden = read_golden(kSamplesGolden);
  ASSERT_FALSE(golden.empty()) << "cannot read " << kSamplesGolden;
  const std::vector<std::string> names = sample_names();
  for (const auto& [key, e] : golden)
    EXPECT_NE(std::find(names.begin(), names.end(), input_of(key)), names.end()) << key << ": no such sample";
}

TEST(Sha256Test, MatchesKnownDigests) {
  // Published examples, and lengths on either side of where the padding
  // needs a second block.
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(bytes_of(c.text)), c.digest) << c.text.size() << " bytes";
}

}  // namespace
}  // namespace vossel::lzw::test
