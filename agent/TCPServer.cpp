#include "agent/TCPServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/DebugLog.h"

namespace vaclient {

TCPServer::TCPServer() : sockets_(kSlots, -1), pending_(kSlots), buffer_(65536) {}

TCPServer::~TCPServer() {
    close();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int& s : sockets_)
        if (s >= 0) {
            ::close(s);
            s = -1;
        }
}

bool TCPServer::start(int port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        dbg::debugstreamline("Failed creating socket %d", errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 5) != 0) {
        dbg::debugstreamline("Failed to bind %d", port);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    dbg::debugstreamline("Success binding port %d", port_);
    running_ = true;
    connector_ = std::thread([this] { connector(); });
    return true;
}

void TCPServer::connector() {
    while (running_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Short slices of the 20 s accept wait, so that close() is noticed.
        int r = ::poll(&p, 1, 200);
        if (r <= 0 || !(p.revents & POLLIN)) continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        dbg::debugline("new client connection");
        ::send(client, kGreeting, 4, MSG_NOSIGNAL);
        std::lock_guard<std::mutex> lock(mutex_);
        int slot = -1;
        for (int i = 0; i < kSlots; ++i)
            if (sockets_[static_cast<std::size_t>(i)] < 0) {
                slot = i;
                break;
            }
        if (slot < 0) continue;  // stays connected, never read
        sockets_[static_cast<std::size_t>(slot)] = client;
        pending_[static_cast<std::size_t>(slot)].clear();
        ++clients_;
        if (slot > highestSlot_) highestSlot_ = slot;
        dbg::debugstreamline("current connections: %d", clients_);
    }
}

int TCPServer::clientCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_;
}

void TCPServer::dropClient(int slot) {
    int& s = sockets_[static_cast<std::size_t>(slot)];
    if (s >= 0) ::close(s);
    s = -1;
    pending_[static_cast<std::size_t>(slot)].clear();
    --clients_;
}

int TCPServer::select(double seconds, const std::function<int(const std::string&, int)>& handler) {
    std::vector<pollfd> watched;
    std::vector<int> slots;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i <= highestSlot_; ++i)
            if (sockets_[static_cast<std::size_t>(i)] >= 0) {
                watched.push_back({sockets_[static_cast<std::size_t>(i)], POLLIN, 0});
                slots.push_back(i);
            }
    }
    const int ms = static_cast<int>(seconds * 1000);
    if (watched.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
    int r = ::poll(watched.data(), watched.size(), ms);
    if (r < 0) {
        dbg::debugstreamline("select failure %d", errno);
        return 0;
    }
    if (r == 0) return 0;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (!watched[i].revents) continue;
        const int slot = slots[i];
        ssize_t n = ::recv(watched[i].fd, buffer_.data(), buffer_.size(), 0);
        bool close = n <= 0;
        if (n > 0) {
            std::string block(buffer_.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (auto nl = block.find('\n'); nl != std::string::npos && !close; nl = block.find('\n', start)) {
                std::string line;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    line = std::move(pending_[static_cast<std::size_t>(slot)]);
                    pending_[static_cast<std::size_t>(slot)].clear();
                }
                line.append(block, start, nl + 1 - start);
                start = nl + 1;
                if (handler(line, slot) != 0) close = true;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (!close) pending_[static_cast<std::size_t>(slot)].append(block, start, std::string::npos);
        }
        if (close) {
            std::lock_guard<std::mutex> lock(mutex_);
            dropClient(slot);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_ + 1;
}

void TCPServer::sendto(int slot, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot < 0 || slot >= kSlots) return;
    int s = sockets_[static_cast<std::size_t>(slot)];
    if (s >= 0) ::send(s, text.data(), text.size(), MSG_NOSIGNAL);
}

void TCPServer::close() {
    running_ = false;
    if (connector_.joinable()) connector_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

bool trysocket(int port, int waitMilliseconds) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        pollfd p{s, POLLIN, 0};
        ::poll(&p, 1, waitMilliseconds);
        char buf[4];
        ok = ::recv(s, buf, 4, MSG_PEEK | MSG_DONTWAIT) == 4 && std::memcmp(buf, TCPServer::kGreeting, 4) == 0;
    }
    ::close(s);
    return ok;
}

}  // namespace vaclient
