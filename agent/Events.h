#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vaclient {

class Agent;

// Result of one protocol line.
enum LineResult : int { Continue = 0, StopWithoutUpload = 1, StopWithUpload = 2 };

// Sets "timestamp", "client", "user" and "extra" of an accepted event document.
void enrichEvent(Agent& agent, nlohmann::json& doc);
// The agent's own event, enriched; members (an object, may be null) are added before enrichment.
nlohmann::json makeClientEvent(Agent& agent, const std::string& category, const std::string& name,
                               const nlohmann::json* members = nullptr);
// Builds and queues an own event.
void queueClientEvent(Agent& agent, const std::string& category, const std::string& name,
                      const nlohmann::json* members = nullptr);
// Compact serialisation, members in byte order of their names.
std::string compactJson(const nlohmann::json& value);

// Serialising, copying and comparing a document recurse once per level of nesting, so text from
// outside (input lines, server replies, the registry file) is refused beyond this depth.
inline constexpr int kMaxJsonDepth = 64;
// Parses text from outside; throws a std::exception when it is not JSON, is nested deeper than
// kMaxJsonDepth or holds more than mostValues values (lists and objects included).
nlohmann::json parseJson(const std::string& text, std::size_t mostValues = SIZE_MAX);

// What one event line (up to FdLineInput::kMaxLine bytes) may make the agent do. The main application
// writes one event of about a dozen texts per line; a line past these bounds is skipped from the part
// that passes them on, with one debug line:
// - parts (objects back to back) looked at: so one line queues at most this many events;
inline constexpr std::size_t kMostLineParts = 1000;
// - values of one part: what a part's document may build;
inline constexpr std::size_t kMostEventValues = 10000;
// - the line's own text in the debug log, and the parts skipped that are told there one by one.
inline constexpr std::size_t kMostLoggedLineBytes = 1024;
inline constexpr std::size_t kMostLoggedParts = 10;

// MD5 of the text in base64 with the final "==" written "AA": 24 characters.
std::string md5short(const std::string& text);

// The parts of an event line: split after every "}" that is followed by "{".
std::vector<std::string> splitParts(const std::string& line);
// The debug log's echo of a line: the line, or its first kMostLoggedLineBytes bytes and how many more.
std::string loggedLine(const std::string& line);

// Handles one protocol line from standard input (client -1) or from a line-server client.
int ProcessLine(Agent& agent, const std::string& line, int client);

}  // namespace vaclient
