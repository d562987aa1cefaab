#include "agent/Events.h"

#include <nlohmann/json.hpp>

#include "Mac/Daemon/Utils/MD5.h"
#include "agent/Agent.h"
#include "agent/DebugLog.h"
#include "agent/EventQueue.h"
#include "agent/TimeText.h"
#include "agent/Upload.h"
#include "platform/core/BoundedJson.h"
#include "platform/core/TerminationSignals.h"

namespace vaclient {

using nlohmann::json;

std::string compactJson(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

nlohmann::json parseJson(const std::string& text, std::size_t mostValues) {
    auto read = platform::readBoundedJson<json>(text, {.deepest = kMaxJsonDepth, .mostValues = mostValues});
    if (read.refusal == platform::JsonRefusal::TooDeep)
        throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    if (read.refusal == platform::JsonRefusal::TooManyValues)
        throw std::runtime_error("JSON of more than " + std::to_string(mostValues) + " values");
    if (!read) throw std::runtime_error(read.detail);
    return std::move(read.document);
}

void enrichEvent(Agent& agent, json& doc) {
    doc["timestamp"] = utctime();
    std::string client;
    try {
        client = agent.upload().clientid();
    } catch (const std::exception& e) {
        dbg::debugstreamline("registry failure: %s", e.what());
    }
    doc["client"] = client;
    doc["user"] = agent.hashuser;
    auto extra = doc.find("extra");
    if (extra == doc.end())
        doc["extra"] = "null";
    else if (!extra->is_string())
        *extra = compactJson(*extra);
}

json makeClientEvent(Agent& agent, const std::string& category, const std::string& name,
                     const json* members) {
    json doc = json::object();
    if (members && members->is_object())
        for (auto& [k, v] : members->items()) doc[k] = v;
    doc["app"] = "vaclient";
    doc["major"] = "1";
    doc["minor"] = "3";
    doc["build"] = std::to_string(build_number);
    doc["evcat"] = category;
    doc["evname"] = name;
    enrichEvent(agent, doc);
    return doc;
}

void queueClientEvent(Agent& agent, const std::string& category, const std::string& name,
                      const json* members) {
    agent.queue().addDocToQueue(makeClientEvent(agent, category, name, members));
}

std::string md5short(const std::string& text) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string hex = md5(text);
    unsigned char bytes[16] = {};
    for (int i = 0; i < 16 && 2 * i + 1 < static_cast<int>(hex.size()); ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    std::string out;
    for (int i = 0; i < 15; i += 3) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // The sixteenth byte alone: two characters, and "AA" where base64 pads with "==".
    out += kAlphabet[(bytes[15] >> 2) & 63];
    out += kAlphabet[(bytes[15] & 3) << 4];
    out += "AA";
    return out;
}

namespace {

// The end of the part of `line` that begins at `start`: after the next "}" that a "{" follows, or
// the line's end.
std::size_t partEnd(const std::string& line, std::size_t start) {
    const auto split = line.find("}{", start);
    return split == std::string::npos ? line.size() : split + 1;
}

}  // namespace

std::vector<std::string> splitParts(const std::string& line) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = partEnd(line, start);
        parts.push_back(line.substr(start, end - start));
        if (end == line.size()) return parts;
        start = end;
    }
}

std::string loggedLine(const std::string& line) {
    if (line.size() <= kMostLoggedLineBytes) return line;
    return line.substr(0, kMostLoggedLineBytes) + "... (" +
           std::to_string(line.size() - kMostLoggedLineBytes) + " bytes more)";
}

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void answerClient(Agent& agent, int client, const std::string& text) {
    if (client < 0) {
        if (agent.standardOutput) agent.standardOutput(text + "\n");
    } else if (agent.clientSend) {
        agent.clientSend(client, text + "\n");
    }
}

// The parts one at a time, never all split at once: a line of millions of "{}" costs the parts
// looked at, which are bounded, and a termination signal ends the line between two parts.
void processEventData(Agent& agent, const std::string& line) {
    std::size_t parts = 0, skipped = 0;
    for (std::size_t start = 0, end = 0; end < line.size() || parts == 0; start = end) {
        end = partEnd(line, start);
        if (parts == kMostLineParts || platform::terminationSignalled()) {
            dbg::debugstreamline(
                "line skipped from byte %zu on: %s", start,
                parts == kMostLineParts ? "more parts than a line may hold" : "termination signal");
            break;
        }
        ++parts;
        const std::string part = line.substr(start, end - start);
        json doc;
        try {
            doc = parseJson(part, kMostEventValues);
            if (!doc.is_object()) throw std::runtime_error("event is not an object");
            auto app = doc.find("app");
            if (app == doc.end() || !app->is_string()) throw std::runtime_error("event has no text \"app\"");
            agent.setSaveapp(app->get<std::string>());
        } catch (const std::exception& e) {
            if (++skipped <= kMostLoggedParts) {
                dbg::debugstreamline("parse exception (%d): '%s'", static_cast<int>(part.size()),
                                     part.c_str());
                dbg::debugstreamline("json parse exception: %s", e.what());
            }
            continue;
        }
        try {
            enrichEvent(agent, doc);
            agent.queue().addDocToQueue(doc);
        } catch (const std::exception& e) {
            dbg::debugstreamline("can't queue %s", e.what());
        }
    }
    if (skipped > kMostLoggedParts)
        dbg::debugstreamline("%zu more parts of the line skipped", skipped - kMostLoggedParts);
}

}  // namespace

int ProcessLine(Agent& agent, const std::string& line, int client) {
    if (line.empty()) return Continue;
    if (line[0] == '.') {
        if (startsWith(line, ".EOF")) {
            dbg::debugline("got eof");
            return StopWithoutUpload;
        }
        if (startsWith(line, ".PAUSE")) {
            try {
                agent.upload().Pause();
            } catch (const std::exception& e) {
                dbg::debugstreamline("pause failed: %s", e.what());
            }
            return Continue;
        }
        if (startsWith(line, ".SET ")) {
            const std::string word = line.substr(5);
            if (word == "IDLESHUTDOWN") agent.checktimeout = true;
            if (word == "NOIDLESHUTDOWN") agent.checktimeout = false;
            return Continue;
        }
        if (startsWith(line, ".CAMPAIGN")) {
            const std::string extra = line.size() > 10 ? line.substr(10) : std::string();
            json answer = agent.upload().PhoneHome(true, extra);
            const std::string text = compactJson(answer);
            dbg::debugline(text);
            answerClient(agent, client, text);
            return Continue;
        }
        if (startsWith(line, ".UNPAUSE")) {
            bool flush = false;
            try {
                flush = agent.upload().Unpause();
            } catch (const std::exception& e) {
                dbg::debugstreamline("unpause failed: %s", e.what());
            }
            if (flush) {
                agent.queue().flushToFile(1);
                return Continue;
            }
            processEventData(agent, line);
            return Continue;
        }
        if (startsWith(line, ".OFF")) {
            dbg::debugline("off collect system data");
            agent.upload().CollectSystemData();
            return StopWithUpload;
        }
    }
    processEventData(agent, line);
    return Continue;
}

}  // namespace vaclient
