#pragma once

// Pango has fontconfig fill its caches and patterns on font threads of its own and hands them over
// through glib's locks, and the software GL renderer draws on threads of its own with its own
// hand-over: ThreadSanitizer sees neither hand-over in these uninstrumented libraries, so it
// reports their own memory calls (string reads, locks, allocations) as races.
// Only these two libraries are named: pango itself needs nothing. A library frame shows up in a
// report only as the direct caller of a memory call, as the maker of a memory block or of a thread,
// and neither library runs any code of ours, so a race between two accesses of our code stays
// reported. (Matching the top frame only cannot work here: it is always the sanitizer's own wrapper of
// the call. Ignoring every call made from inside the libraries loses the unlocks they reach through
// the compiler runtime and the JIT, and false deadlock reports follow.)
// One source of each test executable that draws text or effects includes this.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libOSMesa.so\n";
}
