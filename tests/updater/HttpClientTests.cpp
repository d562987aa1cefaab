// The HTTP client against a loopback server: request bytes, statuses, redirects, bodies, bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Mac/VornMgrUpdater/Downloader.h"
#include "Mac/VornMgrUpdater/Socket.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

namespace {


class HttpClient : public ::testing::Test {
  protected:
    void SetUp() override { useSettings([](demalu::Settings&) {}); }
    void TearDown() override { demalu::setSettings(std::nullopt); }
    template <class F>
    void useSettings(F change) {
        demalu::Settings s;
        s.serverPort = server.port();
        s.probeHost = "127.0.0.1";
        s.probePort = server.port();
        s.receiveTimeoutSeconds = 2;
        change(s);
        demalu::setSettings(s);
    }
    std::string file() const { return root.path() + "/out/file.bin"; }
    int fetch(const std::string& remote, bool toFile = true, long long limit = 0) {
        demalu::Downloader d("127.0.0.1", remote, toFile ? file() : std::string(), abort);
        if (limit > 0) d.setLimit(limit);
        d.setProgress([this](int p) { progress.push_back(p); });
        const int r = d.download();
        info = d.getDownloadInfo();
        return r;
    }

    TempRoot root;
    LoopbackHttpServer server;
    std::atomic<bool> abort{false};
    std::vector<int> progress;
    demalu::DownloadInfo info;
};

TEST_F(HttpClient, SendsExactlyTheRequestBytes) {
    server.setRoutes({{"/a/b.zip?dlu.uv=4.0.00", LoopbackHttpServer::ok("body")}});
    EXPECT_EQ(fetch("a/b.zip?dlu.uv=4.0.00", false), demalu::kDownloadDone);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /a/b.zip?dlu.uv=4.0.00 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(server.port()) +
                                        "\r\nConnection: keep-alive\r\nUser-Agent: demalu\r\n\r\n");
    EXPECT_EQ(info.status, 200);
    EXPECT_FALSE(std::filesystem::exists(file()));  // a status-only fetch stores nothing
    EXPECT_EQ(server.connections(), 2);             // the probe, then the request
}

TEST_F(HttpClient, StatusesDecideTheResult) {
    using R = LoopbackHttpServer::Response;
    auto raw = [](const std::string& head, const std::string& body) {
        R r;
        r.head = head;
        r.body = body;
        return r;
    };
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        R response;
        int result;
        std::string stored;  // "-" for no file
    } cases[] = {
        {"200", LoopbackHttpServer::ok("hello"), 0, "hello"},
        {"1.0", raw("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n", "hi"), 0, "hi"},
        {"header case", raw("HTTP/1.1 200 OK\r\nCONTENT-LENGTH:3\r\nContent-Type: text/x\r\n\r\n", "abc"), 0,
         "abc"},
        {"404", LoopbackHttpServer::notFound(), 2, "-"},
        {"500", LoopbackHttpServer::status(500, "oops"), 7, "-"},
        // A fetch into a file has worked only when a body arrived.
        {"204", LoopbackHttpServer::status(204), 7, "-"},
        {"zero length", LoopbackHttpServer::ok(""), 7, "-"},
        {"no length: up to the end", raw("HTTP/1.1 200 OK\r\n\r\n", "abc"), 0, "abc"},
        {"no length, no body", raw("HTTP/1.1 200 OK\r\n\r\n", ""), 7, "-"},
        {"chunked", raw(chunked, "5\r\nhello\r\n6;name=v\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"), 0,
         "hello world"},
        {"chunked over a length",
         raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding:  Chunked \r\n\r\n",
             "2\r\nhi\r\n0\r\n\r\n"),
         0, "hi"},
        {"chunked, hexadecimal size", raw(chunked, "1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n"), 0,
         std::string(26, 'z')},
        {"chunked, empty", raw(chunked, "0\r\n\r\n"), 7, "-"},
        {"chunked, cut short", raw(chunked, "5\r\nhel"), 7, "-"},
        {"chunked, no last chunk", raw(chunked, "5\r\nhello\r\n"), 7, "-"},
        {"chunked, bad size", raw(chunked, "zz\r\nhello\r\n0\r\n\r\n"), 7, "-"},
        {"chunked, huge size", raw(chunked, "1000000000000000\r\nhello\r\n0\r\n\r\n"), 7, "-"},
        {"chunked, data longer than its size", raw(chunked, "3\r\nhello\r\n0\r\n\r\n"), 7, "-"},
        // Over-long lines are refused, never split into a line of their own.
        {"header line longer than the buffer",
         raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Pad: " + std::string(504, 'a') +
                 "Content-Length: 1\r\n\r\n",
             "hello"),
         7, "-"},
        {"longest header line taken",
         raw("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(502, 'a') + "\r\nContent-Length: 2\r\n\r\n", "hi"), 0,
         "hi"},
        {"status line too long",
         raw("HTTP/1.1 200 " + std::string(600, 'O') + "\r\nContent-Length: 2\r\n\r\n", "hi"), 7, "-"},
        {"302 without location", LoopbackHttpServer::status(302, "moved body"), 0, "moved body"},
        {"bad status line", raw("HTTP/2 200 OK\r\nContent-Length: 2\r\n\r\n", "hi"), 7, "-"},
        {"headers cut off", raw("HTTP/1.1 200 OK\r\nContent-Len", ""), 7, "-"},
        {"no answer", raw("", ""), 7, "-"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file());
        server.setRoutes({{"/x", c.response}});
        EXPECT_EQ(fetch("x"), c.result) << c.name;
        EXPECT_EQ(std::filesystem::exists(file()) ? readFileText(file()) : "-", c.stored) << c.name;
    }
}

TEST_F(HttpClient, FollowsAtMostTwoRedirectsToHttpLocations) {
    LoopbackHttpServer other;
    const std::string base = "http://localhost:" + std::to_string(other.port());
    other.setRoutes({{"/x/y.zip?dlu.uv=4", LoopbackHttpServer::ok("payload")},
                     {"/hop", LoopbackHttpServer::redirect(base + "/x/y.zip?a%3Fdlu.uv=4")},
                     {"/hop2", LoopbackHttpServer::redirect(base + "/hop")},
                     {"/gone", LoopbackHttpServer::notFound()}});
    struct Case {
        std::string location;
        int result;
    } cases[] = {
        {base + "/x/y.zip?a%3Fdlu.uv=4", 0},
        {base + "/x/y.zip?a%3fdlu.uv=4", 0},
        {base + "/hop", 0},
        {base + "/hop2", 7},  // a third redirect in a row is refused
        {base + "/gone", 2},
        {"https://localhost/x", 7},
        {"http://localhost", 7},
        {"ftp://localhost/x", 7},
        {"x", 7},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file());
        server.setRoutes({{"/start", LoopbackHttpServer::redirect(c.location)}});
        EXPECT_EQ(fetch("start"), c.result) << c.location;
        EXPECT_EQ(std::filesystem::exists(file()) ? readFileText(file()) : "-", c.result == 0 ? "payload" : "-")
            << c.location;
    }
    const auto requests = other.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "GET /x/y.zip?dlu.uv=4 HTTP/1.1\r\nHost: localhost:" + std::to_string(other.port()) +
                               "\r\nConnection: keep-alive\r\nUser-Agent: demalu\r\n\r\n");
}

TEST_F(HttpClient, RedirectLocationsAreParsed) {
    struct Case {
        std::string location;
        int result;
        std::string host;
        int port;
        std::string path;
    } cases[] = {
        {"http://other:8080/x/y.zip?a%3Fdlu.uv=4", 0, "other", 8080, "x/y.zip?dlu.uv=4"},
        {"http://h/p?q=1", 0, "h", 80, "p?q=1"},
        {"http://h/?a%3Fb", 0, "h", 80, "?a%3Fb"},
        {"http://h:0/p", demalu::kSocketBadRedirect, "", 0, ""},
        // A port number beyond the range must not wrap into one (4294967377 is 81 modulo 2^32).
        {"http://h:4294967377/p", demalu::kSocketBadRedirect, "", 0, ""},
        {"http://h:65536/p", demalu::kSocketBadRedirect, "", 0, ""},
        {"http://h:80x/p", demalu::kSocketBadRedirect, "", 0, ""},
        {"http://h:65535/p", 0, "h", 65535, "p"},
        {"http:///p", demalu::kSocketBadRedirect, "", 0, ""},
        {"HTTP://h/p", demalu::kSocketBadRedirect, "", 0, ""},
        {"ab", demalu::kSocketBadRedirect, "", 0, ""},
    };
    for (const auto& c : cases) {
        demalu::Socket s;
        std::string path;
        EXPECT_EQ(s.httpParseRedirectUrl(c.location, path), c.result) << c.location;
        if (c.result == 0) {
            EXPECT_EQ(path, c.path) << c.location;
        }
    }
}

TEST_F(HttpClient, ProgressRisesStrictlyInWholePercentsBelowAHundred) {
    std::string body(10000, 'x');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    auto response = LoopbackHttpServer::ok(body);
    response.chunk = 1000;  // several receives
    server.setRoutes({{"/p", response}});
    EXPECT_EQ(fetch("p"), 0);
    EXPECT_EQ(readFileText(file()), body);
    ASSERT_FALSE(progress.empty());
    EXPECT_GE(progress.front(), 1);
    EXPECT_LT(progress.back(), 100);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
}

// An answer that cannot end well ends the fetch soon, keeps no part of it, and is told in exactly one
// line naming the file and why: a connection closed before the announced length, a trickle below the
// low-speed floor, a silent server, a trickle above the floor still going when the time its bound
// allows has passed, header lines without end (by their count and by their size), and chunk sizes
// that overflow, are negative or are not numbers.
TEST_F(HttpClient, AnEarlyCloseOrATrickleEndsTheFetch) {
    using R = LoopbackHttpServer::Response;
    // Each case arms only the bound it is about; the others stay far away, so that a loaded machine
    // (a server thread that stalls a moment) cannot have another bound end the fetch first.
    struct Bounds {
        double receive = 30, lowSpeed = 30, grace = 30;
    };
    const auto receiveBound = [](double s) { return Bounds{s, 30, 30}; };
    const auto lowSpeedBound = [](double s) { return Bounds{30, s, 30}; };
    const auto graceBound = [](double s) { return Bounds{30, 30, s}; };
    const std::string body(20000, 'b');
    auto early = LoopbackHttpServer::ok(body);
    early.stopAfter = 5000;
    const auto chunked = [](const std::string& chunks) {
        R r;
        r.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        r.body = chunks;
        return r;
    };
    const std::string head = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* name;
        R response;
        std::string line;
        Bounds bounds;
    } cases[] = {
        {"closed early", early, "the connection ended after 5000 of its 20000 bytes", {}},
        {"a trickle below the floor", LoopbackHttpServer::slowly(body, 10, std::chrono::milliseconds(100)),
         "it brought fewer than 40 bytes in 0.2 s", lowSpeedBound(0.2)},
        {"silent", LoopbackHttpServer::slowly(body, 4096, std::chrono::seconds(30)),
         "the server sent nothing for 0.3 s", receiveBound(0.3)},
        // A fetch bounded to 64 KiB may take 0.4 s + 0.1 s.
        {"a trickle above the floor",
         LoopbackHttpServer::slowly(std::string(4000, 't'), 20, std::chrono::milliseconds(10)),
         "it was not over within 0.5 s, the time its bound allows", graceBound(0.4)},
        {"header lines without end", LoopbackHttpServer::endless(head, "X-A: b\r\n"),
         "its header block passed its bound of 100 lines", {}},
        {"long header lines without end",
         LoopbackHttpServer::endless(head, "X-A: " + std::string(500, 'h') + "\r\n"),
         "its header block passed its bound of 32768 bytes", {}},
        {"a chunk size that overflows", chunked("1000000000000000\r\nhello\r\n0\r\n\r\n"),
         "its chunk size overflows", {}},
        {"a negative chunk size", chunked("-5\r\nhello\r\n0\r\n\r\n"), "its chunk size is negative", {}},
        {"a chunk size that is no number", chunked("zz\r\nhello\r\n0\r\n\r\n"),
         "its chunk size is not a hexadecimal number", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSettings([&c](demalu::Settings& s) {
            s.receiveTimeoutSeconds = c.bounds.receive;
            s.lowSpeedBytes = 40;
            s.lowSpeedSeconds = c.bounds.lowSpeed;
            s.downloadGraceSeconds = c.bounds.grace;
            s.downloadFloorBytesPerSecond = 655360;
        });
        std::filesystem::remove(file());
        server.setRoutes({{"/slow", c.response}});
        CapturedLog log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetch("slow", true, demalu::kSignatureDownloadLimit), demalu::kDownloadFailed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_FALSE(std::filesystem::exists(file()));
        const auto lines = log.lines();
        EXPECT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        EXPECT_TRUE(log.has("VornPresentationUpdater: ending the download of " + file() + ": " + c.line))
            << testing::PrintToString(lines);
    }
}

TEST_F(HttpClient, AbortStopsTheBodyAndEveryLaterFetch) {
    const auto slow = LoopbackHttpServer::slowly(std::string(400000, 'a'), 4096, std::chrono::milliseconds(5));
    server.setRoutes({{"/big", slow}, {"/small", LoopbackHttpServer::ok("s")}});
    demalu::Downloader d("127.0.0.1", "big", file(), abort);
    int last = 0;
    d.setProgress([this, &last](int p) {
        last = p;
        if (p >= 5) abort = true;
    });
    EXPECT_EQ(d.download(), demalu::kDownloadFailed);
    EXPECT_LT(last, 50);
    EXPECT_FALSE(std::filesystem::exists(file()));  // no part of the body is left
    EXPECT_EQ(fetch("small"), demalu::kDownloadFailed);
}

// Where the bounds sit: an announced length one byte above the package ceiling is refused before a
// byte is written and one at the ceiling is taken (its body then ends early here); a signature's
// bound takes 64 KiB and ends a body one byte longer, whether it runs to the end of the connection
// or comes in chunks. Each refusal is one line naming the file and the bound.
TEST_F(HttpClient, BoundsSitAtThePackageCeilingAndAtASignaturesSize) {
    using R = LoopbackHttpServer::Response;
    const auto announced = [](long long length) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    R atCeiling;
    atCeiling.head = announced(demalu::kPackageDownloadLimit);
    atCeiling.body = "abc";
    R toTheEnd;
    toTheEnd.head = "HTTP/1.1 200 OK\r\n\r\n";
    toTheEnd.body = std::string(65537, 's');
    R chunked;
    chunked.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    chunked.body =
        "8000\r\n" + std::string(0x8000, 's') + "\r\n8001\r\n" + std::string(0x8001, 's') + "\r\n0\r\n\r\n";
    const std::string signature(65536, 's');
    struct Case {
        const char* name;
        R response;
        long long limit;  // 0: the downloader's own
        int result;
        std::string line;  // expected in the log; empty: no line about the bound
        bool stored;
    } cases[] = {
        {"a package announced one byte above the ceiling",
         LoopbackHttpServer::endless(announced(demalu::kPackageDownloadLimit + 1), std::string(4096, 'p')), 0,
         7, "announces 536870913 bytes, above its bound of 536870912", false},
        {"a package announced at the ceiling", atCeiling, 0, 7, "", false},
        {"a signature of 64 KiB", LoopbackHttpServer::ok(signature), demalu::kSignatureDownloadLimit, 0, "",
         true},
        {"a signature one byte longer, up to the end", toTheEnd, demalu::kSignatureDownloadLimit, 7,
         "passed its bound of 65536 bytes", false},
        {"a signature one byte longer, in chunks", chunked, demalu::kSignatureDownloadLimit, 7,
         "passed its bound of 65536 bytes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file());
        server.setRoutes({{"/b", c.response}});
        CapturedLog log;
        EXPECT_EQ(fetch("b", true, c.limit), c.result);
        EXPECT_EQ(std::filesystem::exists(file()), c.stored);
        if (c.stored) {
            EXPECT_TRUE(readFileText(file()) == signature);
        }
        if (c.line.empty()) {
            EXPECT_FALSE(log.has("bound")) << testing::PrintToString(log.lines());
        } else {
            EXPECT_TRUE(log.has(file(), c.line)) << testing::PrintToString(log.lines());
        }
    }
}

// A length its file system cannot hold is refused before the file is made, in one line; with room,
// the same body arrives.
TEST_F(HttpClient, ALengthTheFileSystemCannotHoldIsRefusedBeforeAByteIsWritten) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    std::filesystem::create_directories(root.path() + "/out");
    const auto small = TestMount::tmpfs(root.path() + "/out", "size=1m");
    ASSERT_TRUE(small.mounted());
    const std::string body(2u << 20, 'r');
    server.setRoutes({{"/big", LoopbackHttpServer::ok(body)}, {"/fits", LoopbackHttpServer::ok("fits")}});
    CapturedLog log;
    EXPECT_EQ(fetch("big"), demalu::kDownloadFileFailed);
    EXPECT_TRUE(log.has(file(), "it needs 2097152 bytes and only")) << testing::PrintToString(log.lines());
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(fetch("fits"), demalu::kDownloadDone);
    EXPECT_EQ(readFileText(file()), "fits");
    std::filesystem::remove(file());
}

// A body of no announced length that passes the first look at the free room (its first block fits)
// but not the file system fails when its file is closed (the last of it is written then): the part
// that reached the file is removed, and the failure told with its reason.
TEST_F(HttpClient, ABodyTheFileSystemCannotHoldLeavesNoPartOfIt) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    std::filesystem::create_directories(root.path() + "/out");
    const auto small = TestMount::tmpfs(root.path() + "/out", "size=1m");
    ASSERT_TRUE(small.mounted());
    // Half of the room taken: the body's whole 4 KiB blocks fill the rest, and its last 100 bytes, held
    // in the file's buffer, meet the full file system only when the file is closed.
    std::ofstream(root.path() + "/out/filler", std::ios::binary) << std::string(512u << 10, 'f');
    LoopbackHttpServer::Response toTheEnd;
    toTheEnd.head = "HTTP/1.1 200 OK\r\n\r\n";
    toTheEnd.body = std::string((512u << 10) + 100, 'r');
    server.setRoutes({{"/big", toTheEnd}});
    CapturedLog log;
    EXPECT_EQ(fetch("big"), demalu::kDownloadFileFailed);
    EXPECT_FALSE(std::filesystem::exists(file())) << "a part of the body was left";
    EXPECT_TRUE(log.has("cannot write the download " + file(), "No space left on device"))
        << testing::PrintToString(log.lines());
}

TEST_F(HttpClient, MissingNamesAndNoConnection) {
    demalu::Downloader noHost("", "x", abort);
    EXPECT_EQ(noHost.download(), demalu::kDownloadBadRequest);
    demalu::Downloader noName("127.0.0.1", "", abort);
    EXPECT_EQ(noName.download(), demalu::kDownloadBadRequest);

    int closedPort;
    {
        LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    useSettings([&](demalu::Settings& s) { s.probePort = closedPort; });
    EXPECT_EQ(fetch("x"), demalu::kDownloadNoInternet);
    EXPECT_TRUE(server.requests().empty());
    useSettings([&](demalu::Settings& s) { s.serverPort = closedPort; });
    EXPECT_EQ(fetch("x"), demalu::kDownloadFailed);
}

}  // namespace
