// A file's held messages, whose memory may be gone when its conversion on
// a worker thread finds the memory refused: with room kept, the report is
// held without any allocation, however long the names; without, it needs
// memory. operator new is replaced for this program (failing_new.cpp of
// the library's tests), so that every allocation can be refused.
#include "messages.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "failing_new.h"

namespace vossel::driver {
namespace {

namespace ta = vossel::test_allocations;

// Every allocation refused while it lives.
struct Refusing {
  Refusing() {
    ta::seen = 0;
    ta::fail_at = 0;
    ta::fail_after = true;
    ta::armed = true;
  }
  ~Refusing() { ta::armed = false; }
};

// The messages of a file that ran out of memory, as the command holds them.
void report(Messages& m, const std::string& name) {
  m.say("%s:\t", name.c_str());
  m.say("%s: not enough memory to decompress '%s'.\n", "vossel", name.c_str());
  m.say(" -- file unchanged");
  m.say("\n");
}

TEST(HeldMessages, TheReportOfMemoryRefusedNeedsNoneWithRoomKept) {
  for (const std::size_t length : {3u, 600u, 5000u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    Messages m(true);
    m.say("%s: ", name.c_str());
    m.keep_room(2 * name.size() + 96);
    {
      const Refusing refusing;
      EXPECT_NO_THROW(report(m, name));
    }
    testing::internal::CaptureStderr();
    m.release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              name + ": " + name + ":\tvossel: not enough memory to decompress '" + name +
                  "'.\n -- file unchanged\n");
  }
}

TEST(HeldMessages, WithoutRoomTheReportNeedsMemory) {
  const std::string name(600, 'n');
  Messages m(true);
  const Refusing refusing;
  EXPECT_THROW(report(m, name), std::bad_alloc);
}

}  // namespace
}  // namespace vossel::driver
