// operator new replaced for a test program (refusing_new.cpp): every
// allocation, of any form, is refused while `refusing` is set.
#pragma once

#include <atomic>

namespace vossel::test_allocations {

extern std::atomic<bool> refusing;

}  // namespace vossel::test_allocations
