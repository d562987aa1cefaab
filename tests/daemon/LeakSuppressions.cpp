#include "support/LibraryThreadRaces.h"

// The software GL renderer keeps a few small allocations of each context it made for the life of the
// process, and the font configuration that text drawing loads stays in memory too; they are those
// libraries' own, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\nleak:libfontconfig.so\n"; }
