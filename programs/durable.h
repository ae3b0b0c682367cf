// --synchronous: a finished output is on the disk before its input may be
// deleted, so that a power failure or a crash cannot lose both.
#pragma once

#include <string>

namespace vossel::durable {

// Syncs the output `fd`, named `name`: open, complete, and already given
// its input's mode and times. First its data and status go to the disk,
// then the folder that holds its name (not on Windows, where only the file
// is flushed). False, with errno set, when either fails: the output cannot
// be relied on, which is a write error like a failing close.
bool sync_output(int fd, const std::string& name);

}  // namespace vossel::durable
