// Outcome of one conversion, as the engines and the command see it. The
// values double as exit codes (see outcome/report.h), so they are fixed and
// must not be renumbered. The library reports them to its callers as
// vossel::Status.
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
