#pragma once

// Pango loads fonts on a thread of its own and hands them over through glib's locks, which
// ThreadSanitizer cannot see in these uninstrumented libraries: what it reports there is theirs.
// One source of each test executable that draws text includes this.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libfontconfig.so\n";
}
