// Golden checksums of compressed output.
//
// The compressor's bytes are fixed by the stream format, down to the filler
// after a partial group, so any change to the engine must leave every
// output byte as it was. The expected SHA-256 of each input compressed at
// every code width, with and without clear codes, is kept in
// golden/compressed.sha256. Generated inputs are always checked; corpus
// files when the corpus is present.
//
// To rewrite the file after a deliberate format change (there should be
// none): VOSSEL_GOLDEN_UPDATE=1 ./lzw_tests --gtest_filter='Golden*'
// Each line can also be checked by hand, for instance
//   vossel -b12 -C < calgary/book1 | sha256sum
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "test_support.h"

namespace vossel::lzw::test {
namespace {

const char kGoldenFile[] = VOSSEL_GOLDEN_DIR "/compressed.sha256";

// Inputs made from raw mt19937 output, whose sequence the C++ standard
// fixes, so they are the same bytes with every standard library.
Bytes generated_words() {
  static const char* const vocabulary[] = {
      "the ",    "of ",     "and ",     "to ",      "in ",     "a ",        "is ",     "that ",
      "for ",    "it ",     "as ",      "was ",     "with ",   "be ",       "by ",     "on ",
      "not ",    "he ",     "this ",    "are ",     "or ",     "his ",      "from ",   "at ",
      "which ",  "but ",    "have ",    "an ",      "had ",    "they ",     "you ",    "were ",
      "their ",  "one ",    "all ",     "we ",      "can ",    "her ",      "has ",    "there ",
      "been ",   "if ",     "more ",    "when ",    "will ",   "would ",    "who ",    "so ",
      "table\n", "code, ",  "stream. ", "window\n", "block; ", "compress ", "string ", "prefix\n",
      "width ",  "group\t", "filler ",  "clear\n",  "byte ",   "suffix ",   "hash ",   "LZW.\n"};
  std::mt19937 rng(20261222);
  Bytes out;
  while (out.size() < 1536 * 1024) {
    // Squaring skews the choice toward the front of the list, as in prose.
    const std::uint32_t r = rng() % 64;
    const char* w = vocabulary[r * r / 64];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(1536 * 1024);
  return out;
}

Bytes generated_noise() {
  std::mt19937 rng(7);
  Bytes out(300 * 1024);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
  return out;
}

Bytes generated_counter() {
  // Little-endian 32-bit counts: binary data with slowly changing bytes.
  Bytes out;
  for (std::uint32_t i = 0; out.size() < 1024 * 1024; ++i)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(i >> (8 * b)));
  return out;
}

struct GoldenInput {
  std::string name;  // "generated/words" or a corpus path
  bool generated;
};

void PrintTo(const GoldenInput& g, std::ostream* os) { *os << g.name; }

std::vector<GoldenInput> golden_inputs() {
  std::vector<GoldenInput> all = {{"generated/words", true},
                                  {"generated/zeros", true},
                                  {"generated/noise", true},
                                  {"generated/counter", true}};
  for (const std::string& file : corpus_files()) all.push_back({file, false});
  return all;
}

Bytes input_bytes(const GoldenInput& g) {
  if (!g.generated) return corpus_file(g.name);
  if (g.name == "generated/words") return generated_words();
  if (g.name == "generated/zeros") return Bytes(1024 * 1024, 0);
  if (g.name == "generated/noise") return generated_noise();
  return generated_counter();
}

// "-b16" or "-b16 -C", as on the command line that gives the same bytes.
std::string setting_key(int maxbits, bool block) {
  return "-b" + std::to_string(maxbits) + (block ? "" : " -C");
}

struct GoldenEntry {
  std::string sha256;
  std::size_t size = 0;
};

// Lines: "<sha256> <compressed size> <input> <options>".
std::map<std::string, GoldenEntry> read_golden() {
  std::map<std::string, GoldenEntry> golden;
  std::ifstream file(kGoldenFile);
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

// Computed entries, collected for VOSSEL_GOLDEN_UPDATE.
std::mutex computed_mutex;
std::map<std::string, GoldenEntry>& computed() {
  static std::map<std::string, GoldenEntry> all;
  return all;
}

bool updating() { return std::getenv("VOSSEL_GOLDEN_UPDATE") != nullptr; }

class GoldenTest : public testing::TestWithParam<GoldenInput> {
 public:
  static void TearDownTestSuite() {
    if (!updating()) return;
    // Lines of inputs not seen in this run (corpus missing) are kept.
    std::map<std::string, GoldenEntry> all = read_golden();
    for (const auto& [key, e] : computed()) all[key] = e;
    std::ofstream file(kGoldenFile);
    file << "# SHA-256 and size of each input compressed with the options shown.\n"
            "# Written by lzw_tests with VOSSEL_GOLDEN_UPDATE=1; see golden_test.cpp.\n";
    for (const auto& [key, e] : all) {
      const std::size_t space = key.find(' ');
      file << e.sha256 << ' ' << e.size << ' ' << key.substr(0, space) << ' ' << key.substr(space + 1) << '\n';
    }
  }
};

TEST_P(GoldenTest, CompressedBytesAreUnchanged) {
  const GoldenInput& g = GetParam();
  const Bytes input = input_bytes(g);
  const std::map<std::string, GoldenEntry> golden = read_golden();
  ASSERT_FALSE(golden.empty() && !updating()) << "cannot read " << kGoldenFile;
  Codec codec;  // one for all settings, as one command run for many files
  for (int maxbits = 12; maxbits <= 16; ++maxbits) {
    for (bool block : {true, false}) {
      const std::string key = g.name + " " + setting_key(maxbits, block);
      Bytes packed;
      codec.compress(input, packed, settings_for(maxbits, block));
      const GoldenEntry got{sha256_hex(packed), packed.size()};
      if (updating()) {
        const std::lock_guard lock(computed_mutex);
        computed()[key] = got;
        continue;
      }
      const auto it = golden.find(key);
      if (it == golden.end()) {
        ADD_FAILURE() << "no golden checksum for " << key << " (a new input?)";
        continue;
      }
      EXPECT_EQ(got.size, it->second.size) << key;
      EXPECT_EQ(got.sha256, it->second.sha256) << key;
    }
  }
}

std::string golden_name(const testing::TestParamInfo<GoldenInput>& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, GoldenTest, testing::ValuesIn(golden_inputs()), golden_name);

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
