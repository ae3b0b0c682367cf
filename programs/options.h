// The invocation name, the command-line options, and the help and version
// texts.
#pragma once

#include <optional>
#include <string>

#include "state.h"

namespace vossel::driver {

// The program name from argument 0: cut at the first blank, the part after
// the last separator, cut at the first dot, in lower case. A name beginning
// "unvoss" turns on decompression; one beginning "vout" decompresses to
// standard output and keeps the inputs.
std::string analyse_invocation_name(std::string_view argument0, Settings& settings);

// Reads the arguments after argument 0 into p.settings and p.file_list:
// letters after '-', the long options --threads=N and --jobs=N (or with the
// number as the next argument), --recursive, --test, --list, --progress,
// --synchronous, --help (the -h text and the long options) and --version,
// and "--", after which every argument is a file name.
// Returns an exit code when the run must end now (help, version, option
// errors), with the texts already printed.
std::optional<int> read_options(int argc, const char* const* argv, Run& p);

// The usage line, and unless `short_form` the full help, with the settings
// as they stand.
void show_help(const Run& p, bool short_form);
void show_version();

}  // namespace vossel::driver
