// Placeholder: the Windows command's own tests go here.
#include <gtest/gtest.h>
TEST(WindowsPlaceholder, Nothing) {}
