#include "support/LibraryThreadRaces.h"

// The font configuration that text drawing loads stays in memory for the life of the process; it is
// that library's own, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
