#include "support/LibraryThreadRaces.h"

// The font configuration that text drawing loads stays in memory for the life of the process; it
// belongs to the font library, not to us.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
