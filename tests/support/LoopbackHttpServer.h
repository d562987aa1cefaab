#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain HTTP/1.x server on 127.0.0.1 that answers each connection with one scripted response
// and then closes it. It records every request text as received, and can send bodies slowly,
// stop early, or serve a file (for throughput measurements).
class LoopbackHttpServer {
  public:
    struct Response {
        std::string head;  // status line and header lines, each ended by CR LF, then an empty line
        std::string body;
        std::string bodyFile;             // served with sendfile instead of body when set
        std::size_t chunk = 0;            // send the body in pieces of this size ...
        std::chrono::milliseconds pause{0};  // ... with this pause before each piece
        std::size_t stopAfter = std::string::npos;  // close after this many body bytes
        std::size_t stallAfter = std::string::npos;  // or send nothing more, until the server ends
        std::string repeat;                         // then sent over and over, as an endless body, ...
        std::size_t repeatUpTo = 64u << 20;         // ... up to this many bytes in all
    };
    using Handler = std::function<Response(const std::string& path)>;

    static Response status(int code, const std::string& body = {}, const std::string& extra = {}) {
        Response r;
        r.head = "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                 extra + "\r\n";
        r.body = body;
        return r;
    }
    static Response ok(const std::string& body) { return status(200, body); }
    static Response notFound() { return status(404, "absent"); }
    static Response redirect(const std::string& location) { return status(302, {}, "Location: " + location + "\r\n"); }
    // The head, then `piece` again and again: far more than any client should take.
    static Response endless(const std::string& head, const std::string& piece) {
        Response r;
        r.head = head;
        r.repeat = piece;
        return r;
    }
    // 200 with the body sent in pieces, each after a pause.
    static Response slowly(const std::string& body, std::size_t chunk, std::chrono::milliseconds pause) {
        Response r = ok(body);
        r.chunk = chunk;
        r.pause = pause;
        return r;
    }

    LoopbackHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, 64);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackHttpServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) w.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    void setHandler(Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        handler_ = std::move(handler);
    }
    // Answers by path (with its query); anything else gets 404.
    void setRoutes(std::map<std::string, Response> routes) {
        setHandler([routes = std::move(routes)](const std::string& path) {
            auto it = routes.find(path);
            return it == routes.end() ? notFound() : it->second;
        });
    }
    // Every request text received, in order (connections that sent nothing are left out).
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) {
            const auto a = r.find(' '), b = r.find(" HTTP/");
            if (a != std::string::npos && b != std::string::npos && b > a) out.push_back(r.substr(a + 1, b - a - 1));
        }
        return out;
    }
    int connections() const { return connections_.load(); }
    // Answers whose body the client stopped taking before it was all sent.
    int cutByClient() const { return cutByClient_.load(); }
    // Answers sent whole or cut (by the client or by the script).
    int answered() const { return answered_.load(); }

  private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            ++connections_;
            std::lock_guard<std::mutex> lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }
    bool sendAll(int fd, const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t s = ::send(fd, data, n, MSG_NOSIGNAL);
            if (s <= 0) return false;
            data += s;
            n -= static_cast<std::size_t>(s);
        }
        return true;
    }
    void serve(int fd) {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) break;
            request.append(buf, static_cast<std::size_t>(r));
        }
        if (request.find("\r\n\r\n") != std::string::npos) {
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
                handler = handler_;
            }
            const auto a = request.find(' '), b = request.find(" HTTP/");
            const std::string path = (a != std::string::npos && b > a) ? request.substr(a + 1, b - a - 1) : "";
            const Response response = handler ? handler(path) : notFound();
            respond(fd, response);
            ++answered_;
        }
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
    void respond(int fd, const Response& response) {
        if (!sendAll(fd, response.head.data(), response.head.size())) return;
        if (!response.bodyFile.empty()) {
            const int file = ::open(response.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            ::fstat(file, &st);
            off_t offset = 0;
            while (offset < st.st_size && !stopping_)
                if (::sendfile(fd, file, &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0) break;
            ::close(file);
            return;
        }
        const std::size_t total = std::min({response.body.size(), response.stopAfter, response.stallAfter});
        const std::size_t step = response.chunk ? response.chunk : std::max<std::size_t>(total, 1);
        for (std::size_t sent = 0; sent < total && !stopping_; sent += step) {
            if (response.pause.count() > 0) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (wake_.wait_for(lock, response.pause, [this] { return stopping_.load(); })) return;
            }
            if (!sendAll(fd, response.body.data() + sent, std::min(step, total - sent))) {
                ++cutByClient_;
                return;
            }
        }
        if (response.stallAfter < response.body.size()) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_.load(); });
            return;
        }
        for (std::size_t sent = 0; !response.repeat.empty() && sent < response.repeatUpTo && !stopping_;
             sent += response.repeat.size()) {
            if (!sendAll(fd, response.repeat.data(), response.repeat.size())) {
                ++cutByClient_;
                return;
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> cutByClient_{0};
    std::atomic<int> answered_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
    std::vector<std::string> requests_;
    Handler handler_;
};
