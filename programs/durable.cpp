#include "durable.h"

#include "platform/platform.h"

namespace vossel::durable {

bool sync_output(int fd, const std::string& name) {
  // The data first: an entry that has reached the disk then never leads to
  // a file whose data has not.
  return platform::sync_file(fd) && platform::sync_folder_of(name);
}

}  // namespace vossel::durable
