// The font library keeps its configuration, and the software GL renderer a few small allocations of
// each context, for the life of the process: theirs, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libOSMesa.so\n"; }

// Pango loads fonts on a thread of its own and hands them over through glib's locks, which
// ThreadSanitizer cannot see in these uninstrumented libraries.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libfontconfig.so\n";
}
