// The dormant local line server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "AgentTestSupport.h"
#include "agent/TCPServer.h"

using namespace vaclient;

namespace {

int connectTo(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
}

TEST(TCPServer, GreetsClientsAndHandsOverCompleteLines) {
    TCPServer server;
    ASSERT_TRUE(server.start(0));
    EXPECT_TRUE(trysocket(server.port(), 2000));
    int c = connectTo(server.port());
    char greeting[4];
    ASSERT_EQ(::recv(c, greeting, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(greeting, 4), "vac\n");
    for (int i = 0; i < 2000 && server.clientCount() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(server.clientCount(), 1);

    std::vector<std::pair<std::string, int>> got;
    auto handler = [&](const std::string& line, int slot) {
        got.emplace_back(line, slot);
        server.sendto(slot, "answer\n");
        return 0;
    };
    ASSERT_EQ(::send(c, "one\ntw", 6, 0), 6);
    while (got.empty()) server.select(1, handler);
    ASSERT_EQ(::send(c, "o\n", 2, 0), 2);
    while (got.size() < 2) server.select(1, handler);
    EXPECT_EQ(got[0].first, "one\n");
    EXPECT_EQ(got[1].first, "two\n");
    char answer[14];
    ASSERT_EQ(::recv(c, answer, 14, MSG_WAITALL), 14);
    EXPECT_EQ(std::string(answer, 14), "answer\nanswer\n");

    // A non-zero handler result closes that client.
    ASSERT_EQ(::send(c, ".EOF\n", 5, 0), 5);
    int before = server.clientCount();
    while (server.clientCount() == before) server.select(1, [](const std::string&, int) { return 1; });
    char b;
    EXPECT_EQ(::recv(c, &b, 1, 0), 0);
    ::close(c);
    server.close();
}

TEST(TCPServer, ListensOnTheLoopbackAddressOnly) {
    TCPServer server;
    ASSERT_TRUE(server.start(0));
    // The address other machines would reach is refused.
    char host[256] = {};
    ::gethostname(host, sizeof host);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    // Any local address other than 127.0.0.1 (the unspecified address reaches loopback on Linux).
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    EXPECT_FALSE(trysocket(1, 10));
    server.close();
}

}  // namespace
