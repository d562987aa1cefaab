#include "support/LibraryThreadRaces.h"

// The font library keeps its configuration, and the software GL renderer a few small allocations of
// each context, for the life of the process: theirs, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libOSMesa.so\n"; }
