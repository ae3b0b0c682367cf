// Real devices that refuse data: a small tmpfs that runs full while files
// are converted in place on it, and /dev/full as standard output for -c.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;

// A tmpfs of `bytes` mounted on a fresh folder for the object's lifetime.
// Mounting needs privileges; without them the tests skip.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("vossel-fault", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (!mounted_) return;
    // The folder's contents go with the file system.
    umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const fs::path& path() const { return dir_.path(); }
  Names entries() const { return dir_.entries(); }

 private:
  TempDir dir_;  // outlives the mount
  bool mounted_ = false;
  std::string why_not_;
};

std::size_t pages(std::size_t bytes) { return (bytes + 4095) / 4096 * 4096; }

// a, b and c converted where they lie, one at a time, on a disk with room
// for a's result but not for b's: a stays converted, b and c stay as they
// were, and b's partial result goes (or, with -K, stays as far as the disk
// took it). (Converted at once, which of them meets the full disk depends
// on how their writes fall.)
TEST(FullDisk, SecondOfThreeFillsItInPlace) {
  const std::vector<std::string> plain = {prose(20000, 4), prose(400000, 5), prose(20000, 6)};
  std::vector<std::string> streams;
  for (const auto& p : plain) streams.push_back(packed(p));
  constexpr std::size_t spare = 64 * 1024;
  for (const bool decompress : {false, true}) {
    // Room for everything there is at the start, a's result and a little more.
    std::size_t size = spare + pages(plain[0].size()) + pages(streams[0].size());
    for (std::size_t i = 1; i < 3; ++i) size += pages((decompress ? streams[i] : plain[i]).size());
    const std::size_t b_result = decompress ? plain[1].size() : streams[1].size();
    ASSERT_GT(b_result, spare + pages(plain[0].size()) + 4096) << "b's result would fit";
    for (const bool keep : {false, true}) {
      Names args = {"--jobs=1"};
      if (keep) args.push_back("-K");
      if (decompress) args.push_back("-d");
      const Names inputs = decompress ? Names{"a.Z", "b.Z", "c.Z"} : Names{"a", "b", "c"};
      args.insert(args.end(), inputs.begin(), inputs.end());
      SCOPED_TRACE(shown(args));
      SmallDisk disk(size);
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why_not();
      for (std::size_t i = 0; i < 3; ++i)
        make_file(disk.path() / inputs[i], decompress ? streams[i] : plain[i], 0640);
      const Result r = run_in(disk.path(), args);
      count_fault_case("full tmpfs", shown(args));
      const std::string b_out = decompress ? "b" : "b.Z";
      EXPECT_EQ(r.how_ended(), "exit 5");
      EXPECT_EQ(r.err, "vossel: write error on output '" + b_out + "'.\n");
      Names left = decompress ? Names{"a", "b.Z", "c.Z"} : Names{"a.Z", "b", "c"};
      if (keep) left.push_back(b_out);
      std::sort(left.begin(), left.end());
      ASSERT_EQ(disk.entries(), left);
      const std::string a = read_file(disk.path() / (decompress ? "a" : "a.Z"));
      EXPECT_TRUE((decompress ? a : unpacked(a)) == plain[0]) << "a's result is not a";
      for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(read_file(disk.path() / inputs[i]) == (decompress ? streams[i] : plain[i]))
            << inputs[i] << " changed";
      }
      if (keep) {
        const std::string held = read_file(disk.path() / b_out);
        const std::string got = decompress ? held : unpacked(held, Whole::or_cut);
        EXPECT_GT(got.size(), 0U);
        EXPECT_LT(got.size(), plain[1].size());
        EXPECT_TRUE(is_prefix(got, plain[1])) << "the kept output is not the start of b";
      }
    }
  }
}

// -c into a device that takes nothing: the first file's result fails,
// whether in the middle or only at the final flush; the run ends there and
// every input stays.
TEST(FullDisk, StandardOutputOnDevFullWithC) {
  struct Case {
    bool decompress;
    std::string first;  // the first file's data
  };
  const std::vector<Case> cases = {
      {false, prose(300000, 8)},
      {false, prose(3000, 8)},
      {true, prose(300000, 8)},
      {true, prose(3000, 8)},
  };
  const std::string second = prose(5000, 9);
  for (const auto& c : cases) {
    const Names files = c.decompress ? Names{"a.Z", "b.Z"} : Names{"a", "b"};
    Names args = {"-c"};
    if (c.decompress) args.push_back("-d");
    args.insert(args.end(), files.begin(), files.end());
    SCOPED_TRACE(shown(args) + " with " + std::to_string(c.first.size()) + " bytes in a");
    TempDir dir;
    const std::string a = c.decompress ? packed(c.first) : c.first;
    const std::string b = c.decompress ? packed(second) : second;
    make_file(dir / files[0], a);
    make_file(dir / files[1], b);
    Command cmd;
    cmd.output_path = "/dev/full";
    const Result r = run_in(dir.path(), args, cmd);
    count_fault_case("/dev/full", shown(args) + " with " + std::to_string(c.first.size()) +
                                      " bytes in a");
    EXPECT_EQ(r.how_ended(), "exit 5");
    EXPECT_EQ(r.err, std::string("vossel: write error on output '") +
                         (c.decompress ? "a" : "a.Z") + "'.\n");
    ASSERT_EQ(dir.entries(), files);
    EXPECT_TRUE(read_file(dir / files[0]) == a);
    EXPECT_TRUE(read_file(dir / files[1]) == b);
  }
}

}  // namespace
}  // namespace vossel::test
