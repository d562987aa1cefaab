#include "support/LibraryThreadRaces.h"

// The software GL renderer keeps a few small allocations of each context it made, and the font
// library its configuration, for the life of the process; they are theirs, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\nleak:libfontconfig.so\n"; }
