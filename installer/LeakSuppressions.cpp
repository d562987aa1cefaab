// The font configuration that text drawing loads stays in memory for the life of the process; it is
// that library's own, not ours. (Read only by sanitizer builds.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Pango has fontconfig fill its caches and patterns on a font thread of its own and hands them over
// through glib's locks, which the thread sanitizer cannot see in these uninstrumented libraries.
// Fontconfig starts no thread and calls none of our code: the race form reaches only races on its
// own data.
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }
