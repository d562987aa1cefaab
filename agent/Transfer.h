#pragma once

#include <string>

namespace vaclient {

struct AgentConfig;
class GzipStream;

// The HTTP library's side of the agent's requests (TLS with the chain verified against the
// system's authorities or the configured bundle, the host name checked).
struct HttpResult {
    int code = 0;       // transfer result: 0 completed, else the library's code
    long status = 0;    // HTTP status of a completed transfer
    std::string body;   // reply body (a transfer whose body passes 1 MiB fails)
    std::string error;  // the library's description of a failed transfer
    bool reachedServer = false;  // the request began: the server was reached (even if it then failed)
    bool timedOut = false;       // the total time-out ended it
};

void httpGlobalInit();
std::string httpLibraryVersion();

// POST url: a multipart form of "eventdata" (the gzip stream, chunked, no length in advance) and
// "headerdata" (the header text). Connection time-out 10 s, total the configured limit (30 s).
HttpResult postEventForm(const AgentConfig& config, const std::string& url, GzipStream& events,
                         const std::string& header);
// GET url with a connection time-out of 10 s and the configured total time-out (30 s).
HttpResult httpGet(const AgentConfig& config, const std::string& url);

// RFC 3986 percent-encoding: everything but letters, digits and "-._~".
std::string percentEncode(const std::string& text);

}  // namespace vaclient
