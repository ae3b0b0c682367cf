// How a conversion ended, in the command's terms. Most values are also the
// exit code the run ends with (see report.h): a read error ends it with 4,
// a write error with 5, an invalid code with 7. STATUS_NO_SAVINGS and
// STATUS_NO_MEMORY leave the run going, STATUS_CANNOT_OPEN_OUTPUT and
// STATUS_SIGNAL_ERROR end it with 1.
#pragma once

#include <cstdint>

namespace vossel {

enum ExitStatus : int16_t {
  STATUS_OK = 0,
  STATUS_NO_MEMORY = 2,
  STATUS_READ_ERROR = 4,
  STATUS_WRITE_ERROR = 5,
  STATUS_BAD_TOKEN = 7,
  STATUS_NO_SAVINGS = 9,
  STATUS_CANNOT_OPEN_OUTPUT = 10,
  STATUS_SIGNAL_ERROR = -1,
};

}  // namespace vossel
