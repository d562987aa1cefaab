#pragma once

// The XML parser and printer of the library's small files (reply caches, "paired.xml"). The parser
// leaves a node's last-attribute link unset until its first attribute is added, which gcc's optimiser
// reports as a possibly uninitialised read once the header is inlined into its caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
