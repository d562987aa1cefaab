#include "agent/Transfer.h"

#include <curl/curl.h>

#include "agent/AgentConfig.h"
#include "agent/GzipStream.h"

namespace vaclient {

namespace {

// The server's replies are a few small JSON objects; a body past this ends the transfer as failed
// rather than growing in memory for as long as the server sends.
constexpr std::size_t kReplyLimit = 1u << 20;

std::size_t CurlWriteCallback(char* data, std::size_t size, std::size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (size * n > kReplyLimit - body->size()) return 0;
    body->append(data, size * n);
    return size * n;
}

std::size_t read_callback(char* buffer, std::size_t size, std::size_t n, void* user) {
    std::size_t got = static_cast<GzipStream*>(user)->read(buffer, size * n);
    return got == GzipStream::kFailed ? CURL_READFUNC_ABORT : got;
}

void commonOptions(CURL* curl, const AgentConfig& config, const std::string& url, std::string* body) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.transferLimit.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.caBundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config.caBundle.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
}

HttpResult perform(CURL* curl, HttpResult& r) {
    CURLcode rc = curl_easy_perform(curl);
    r.code = static_cast<int>(rc);
    r.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    curl_off_t pretransfer = 0;
    r.reachedServer =
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
    if (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    else
        r.error = curl_easy_strerror(rc);
    return r;
}

}  // namespace

void httpGlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::string httpLibraryVersion() { return curl_version(); }

HttpResult postEventForm(const AgentConfig& config, const std::string& url, GzipStream& events,
                         const std::string& header) {
    HttpResult r;
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.code = CURLE_FAILED_INIT;
        r.error = curl_easy_strerror(CURLE_FAILED_INIT);
        return r;
    }
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "eventdata");
    curl_mime_filename(part, "vaclientevents.gz");
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data_cb(part, -1, read_callback, nullptr, nullptr, &events);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "headerdata");
    curl_mime_filename(part, "vaclientheader.json");
    curl_mime_type(part, "text/json");
    curl_mime_data(part, header.data(), header.size());

    struct curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    commonOptions(curl, config, url, &r.body);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    perform(curl, r);
    curl_slist_free_all(headers);
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    return r;
}

HttpResult httpGet(const AgentConfig& config, const std::string& url) {
    HttpResult r;
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.code = CURLE_FAILED_INIT;
        r.error = curl_easy_strerror(CURLE_FAILED_INIT);
        return r;
    }
    commonOptions(curl, config, url, &r.body);
    perform(curl, r);
    curl_easy_cleanup(curl);
    return r;
}

std::string percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace vaclient
