#pragma once

// Pango has fontconfig fill its caches and patterns on font threads of its own and hands them over
// through glib's locks, and the software GL renderer draws on threads of its own with its own
// hand-over: ThreadSanitizer sees neither hand-over in these uninstrumented libraries, so it
// reports their own memory calls (string reads, locks, allocations) as races. The renderer's shader
// compiler, a library of its own, keeps state made on first use that two threads drawing effects
// (the drawables made ahead and the main loop's) both reach, behind the renderer's locks made of
// atomics it cannot see either; its frames are often the only ones of the renderer a report shows.
// Only these libraries are named: pango itself needs nothing. A library frame shows up in a
// report only as the direct caller of a memory call, as the maker of a memory block or of a thread,
// and none of these libraries runs any code of ours, so a race between two accesses of our code stays
// reported. (Matching the top frame only cannot work here: it is always the sanitizer's own wrapper of
// the call. Ignoring every call made from inside the libraries loses the unlocks they reach through
// the compiler runtime and the JIT, and false deadlock reports follow.)
// One source of each test executable that draws text or effects includes this.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libOSMesa.so\n"
           "race:libLLVM\n";
}
