// The software GL renderer keeps a few small allocations of each context it made for the life of the
// process; they are its own, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
