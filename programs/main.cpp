#include "entry.h"
#include "report.h"

#ifdef __MINGW32__
// Windows shells pass wildcards on unexpanded; the runtime expands them
// into the names they match (vossel *.TXT), as console users expect. An
// argument that matches nothing stays as it was.
extern "C" {
int _dowildcard = -1;
}
#endif

// The only place a run ends, but for the signal handlers, which cannot
// return.
int main(int argc, char** argv) { vossel::outcome::end_process(vossel::driver::run_command(argc, argv)); }
