// operator new replaced for a test program (failing_new.cpp), so that
// allocations can be refused while a call of the library is under way, on
// any thread: the one numbered fail_at (counted from 0 since armed was
// set), or with fail_after every one from it on. With blocks_too the
// blocks of the engines' tables (vossel::lzw::heap_allocator(), from
// malloc) count and are refused as well.
#pragma once

#include <atomic>

namespace vossel::test_allocations {

extern std::atomic<bool> armed;
extern std::atomic<long> seen;  // allocations while armed
extern std::atomic<long> fail_at;  // -1: none
extern std::atomic<bool> fail_after;  // every one from fail_at on, not only that one
extern std::atomic<bool> blocks_too;

}  // namespace vossel::test_allocations
