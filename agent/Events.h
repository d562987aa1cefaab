#pragma once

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
// Parses text from outside; throws a std::exception when it is not JSON or is nested deeper than
// kMaxJsonDepth.
nlohmann::json parseJson(const std::string& text);

// MD5 of the text in base64 with the final "==" written "AA": 24 characters.
std::string md5short(const std::string& text);

// The parts of an event line: split after every "}" that is followed by "{".
std::vector<std::string> splitParts(const std::string& line);

// Handles one protocol line from standard input (client -1) or from a line-server client.
int ProcessLine(Agent& agent, const std::string& line, int client);

}  // namespace vaclient
