#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <sys/select.h>
#include <thread>
#include <vector>

namespace vaclient {

// A local line server that speaks the agent's input protocol to TCP clients, one line at a time.
// Present but not started by the agent. It listens on the loopback address only: the protocol
// carries control lines and has no authentication.
class TCPServer {
  public:
    static constexpr int kSlots = 1024;
    static constexpr const char* kGreeting = "vac\n";

    TCPServer();
    ~TCPServer();

    // Listens on 127.0.0.1:port (0 picks a free port, see port()) and starts the connector.
    bool start(int port);
    int port() const { return port_; }
    // Waits at most `seconds` (scaled by timeScale) for client input and hands every complete
    // line to the handler; a non-zero handler result closes that client. Returns the number of
    // clients plus one after activity, else 0.
    int select(double seconds, const std::function<int(const std::string&, int)>& handler);
    void sendto(int slot, const std::string& text);
    void close();
    int clientCount() const;

  private:
    void connector();
    void dropClient(int slot);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{false};
    std::thread connector_;
    mutable std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::string> pending_;
    int clients_ = 0;
    int highestSlot_ = -1;
    std::vector<char> buffer_;
};

// Connects to 127.0.0.1:port and reports whether the greeting is waiting there (peeked at).
bool trysocket(int port, int waitMilliseconds = 5000);

}  // namespace vaclient
