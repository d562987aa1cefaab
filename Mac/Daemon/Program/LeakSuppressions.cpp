// The software GL renderer behind the effects keeps a few small allocations of each context it made
// for the life of the process; they are its own, not ours. (Read only by sanitizer builds.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
