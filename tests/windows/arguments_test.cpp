// vossel.exe's arguments: Windows shells hand wildcards to the program,
// and the command expands them itself.
#include <filesystem>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
using Names = std::vector<std::string>;

TEST(WindowsArguments, WildcardsAreExpandedIntoTheNamesTheyMatch) {
  TempDir dir;
  const std::string text = sample_text(40);
  for (const char* name : {"A.TXT", "B.TXT", "C.DAT"}) write_file(dir / name, text);
  Result r = run_in(dir.path(), {"*.TXT", "?.DAT"});
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.entries(), (Names{"A.TXZ", "B.TXZ", "C.DAZ"}));
  EXPECT_TRUE(read_file(dir / "B.TXZ") == packed(text));

  // A pattern that matches nothing is an ordinary name.
  Result none = run_in(dir.path(), {"NO*.X"});
  EXPECT_EQ(none.how_ended(), "exit 1");
  EXPECT_EQ(none.err, "NO*.X: No such file or directory\n");
}

}  // namespace
}  // namespace vossel::test
