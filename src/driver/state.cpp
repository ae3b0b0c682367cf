/*
 * Builds the one Process object on the first call and gives every caller that same object.
 */
#include "driver/state.h"

namespace vossel::driver {

Process& process() {
  static Process the_process;
  return the_process;
}

}  // namespace vossel::driver
