#pragma once

// Pango loads fonts on a thread of its own and hands them over through glib's locks, and the
// software GL renderer draws on threads of its own with its own hand-over: ThreadSanitizer cannot see
// either in these uninstrumented libraries, so what it reports inside them is theirs.
// One source of each test executable that draws text or effects includes this.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libfontconfig.so\n"
           "race:libOSMesa.so\n";
}
