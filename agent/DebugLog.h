#pragma once

#include <string>
#include <string_view>

// The agent's debug log: one process-wide append-only text file, silent unless opened. Every
// entry is one line prefixed with the local time and microseconds, flushed at once.
namespace vaclient::dbg {

// Opens (appending) and makes it the log; a file that cannot be opened leaves a silent log.
// Returns false when the stream itself could not be made.
bool open(const std::string& path);
void close();
bool enabled();

void debugline(std::string_view text);
void debugstreamline(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line without the time prefix (line echo, file traces).
void rawline(std::string_view text);

}  // namespace vaclient::dbg
