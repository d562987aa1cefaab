// The updater's HTTP client reading a server's answer: status line, header lines (redirects are
// parsed but not followed, so nothing leaves the process), and the body (by length, in chunks or up
// to the end) into a file.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Mac/VornMgrUpdater/Downloader.h"
#include "Mac/VornMgrUpdater/Socket.h"

namespace {
std::string bodyPath() {
    static const std::string path = "/tmp/fuzz_updater_http_body." + std::to_string(::getpid());
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    // The answer is small enough for the pair's buffer; the server side then ends.
    const std::size_t sent = size > 100000 ? 100000 : size;
    if (::send(pair[1], data, sent, MSG_NOSIGNAL) != static_cast<ssize_t>(sent)) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    ::shutdown(pair[1], SHUT_WR);

    demalu::Socket socket;
    socket.setFollowRedirects(false);
    socket.adopt(pair[0], "update.test", 80, 1.0);
    demalu::HttpStatusCode status = 0;
    if (socket.httpQuery("GET", "a/b.zip?dlu.uv=4.0.00", status) == demalu::kSocketOk &&
        (status == 200 || status == 302)) {
        long long length = -1;
        std::string type;
        socket.httpProcessHeader(length, type, status);
        if (socket.isValid()) {
            std::atomic<bool> abort{false};
            int last = 0;
            demalu::receiveAnswerBody(socket, length, 1 << 20, bodyPath(), abort, [&](int p) {
                if (p <= last || p > 99) __builtin_trap();
                last = p;
            });
        }
    }
    socket.Close();
    ::close(pair[1]);

    // Redirect locations: the first line of the input as one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string location = text.substr(0, text.find('\n'));
    demalu::Socket parser;
    std::string path;
    if (parser.httpParseRedirectUrl(location, path) == demalu::kSocketOk && path.size() > location.size())
        __builtin_trap();
    return 0;
}
