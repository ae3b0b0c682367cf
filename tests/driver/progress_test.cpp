// The text of the --progress status line: byte counts in binary units, the
// share of the input read, the line's fields, and its fit to the terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "progress.h"

namespace vossel::driver {
namespace {

using namespace progress_text;
using std::chrono::milliseconds;

TEST(ProgressText, HumanBytes) {
  struct Case {
    std::uint64_t n;
    const char* shown;
  };
  constexpr std::uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 * KiB - 52, "9.9 KiB"},
      {1023 * KiB, "1023.0 KiB"},
      // Would round to 1024.0 KiB: the next unit.
      {MiB - 1, "1.0 MiB"},
      {12 * MiB + 300 * KiB, "12.3 MiB"},
      {5 * GiB + GiB / 2, "5.5 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(human_bytes(c.n), c.shown) << c.n;
}

TEST(ProgressText, PercentageRoundsDownAndIsWholeOnlyAtTheEnd) {
  struct Case {
    std::uint64_t done, total;
    unsigned shown;
  };
  constexpr std::uint64_t huge = std::uint64_t{1} << 62;
  const Case cases[] = {
      {0, 100, 0},          {1, 3, 33},           {2, 3, 66},
      {99, 100, 99},        {999999, 1000000, 99}, {huge - 1, huge, 99},
      {100, 100, 100},      {huge, huge, 100},
      {150, 100, 100},  // an input that grew while it was read
  };
  for (const Case& c : cases)
    EXPECT_EQ(percentage(c.done, c.total), c.shown) << c.done << " of " << c.total;
}

TEST(ProgressText, StatusLine) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint64_t read, written;
    milliseconds elapsed;
    const char* line;
  };
  const Case cases[] = {
      {1000, 450, 100, milliseconds(200), "x: 45%, 450 B read, 100 B written, 2.2 KiB/s"},
      {std::nullopt, 3 << 20, 1 << 20, milliseconds(1500),
       "x: 3.0 MiB read, 1.0 MiB written, 2.0 MiB/s"},
      // An empty file that grew: no share of nothing.
      {0, 10, 5, milliseconds(1000), "x: 10 B read, 5 B written, 10 B/s"},
      // No time yet counts as a millisecond.
      {std::nullopt, 1, 0, milliseconds(0), "x: 1 B read, 0 B written, 1000 B/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_line("x", c.read, c.written, c.total, c.elapsed), c.line);
}

TEST(ProgressText, FitToTheTerminal) {
  struct Case {
    const char* line;
    std::size_t columns;
    const char* fitted;
  };
  const Case cases[] = {
      {"abcdef", 10, "abcdef"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"abcdef", 0, ""},
      // Never within a character of several bytes.
      {"ab\xC3\xA9z", 3, "ab"},
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"},
  };
  for (const Case& c : cases) EXPECT_EQ(fit(c.line, c.columns), c.fitted) << c.line << " " << c.columns;

  // One column is kept free; 80 columns where the width is not known.
  EXPECT_EQ(usable_columns(0), 79U);
  EXPECT_EQ(usable_columns(-1), 79U);
  EXPECT_EQ(usable_columns(80), 79U);
  EXPECT_EQ(usable_columns(200), 199U);
  EXPECT_EQ(usable_columns(1), 0U);
}

TEST(ProgressText, OnlyNamesWithoutControlCharactersAreShown) {
  EXPECT_TRUE(showable("notes.txt"));
  EXPECT_TRUE(showable("a b \xC3\xA9"));
  EXPECT_FALSE(showable("a\tb"));
  EXPECT_FALSE(showable("a\nb"));
  EXPECT_FALSE(showable("a\x1B[2Jb"));
  EXPECT_FALSE(showable("a\x7F"));
}

}  // namespace
}  // namespace vossel::driver
