// The font configuration that text drawing loads stays in memory for the life of the process; it is
// that library's own, not ours. (Read only by sanitizer builds.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Pango loads fonts on a thread of its own and hands them over through glib's locks, which the
// thread sanitizer cannot see in these uninstrumented libraries.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libfontconfig.so\n";
}
