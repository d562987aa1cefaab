// The software GL renderer behind the effects keeps a few small allocations of each context it made
// for the life of the process, and the font configuration that text drawing loads stays in memory
// too; they are those libraries' own, not ours. (Read only by sanitizer builds.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\nleak:libfontconfig.so\n"; }
