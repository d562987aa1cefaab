// The software GL renderer behind the effects keeps a few small allocations of each context it made
// for the life of the process, and the font configuration that text drawing loads stays in memory
// too; they are those libraries' own, not ours. (Read only by sanitizer builds.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\nleak:libfontconfig.so\n"; }

// Pango has fontconfig fill its caches and patterns on font threads of its own, and the software GL
// renderer draws on threads of its own, each handing over through locks that the thread sanitizer
// cannot see in these uninstrumented libraries. The renderer's shader compiler (its own library) keeps
// state it makes on first use and shares between contexts the same way: the effects made ahead on a
// thread and those drawn on the main loop both reach it. None of these libraries runs any code of
// ours, so the race form reaches only races on their own data, as in the installers and the test
// executables.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libOSMesa.so\n"
           "race:libLLVM\n";
}
