#pragma once

// A local HTTPS analytics server for tests: a certificate for "localhost" made with the openssl
// tool, uploads and requests recorded, replies scripted.
#include <httplib.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class HttpsTestServer {
  public:
    struct Upload {
        std::string events;  // the "eventdata" part as sent (gzip)
        std::string eventsFilename, eventsType;
        std::string header;  // the "headerdata" part
        std::string headerFilename, headerType;
        std::string transferEncoding;
    };
    struct Reply {
        int status = 200;
        std::string body = "{}";
    };

    // Makes a key and certificate in dir (for "localhost" and 127.0.0.1) and starts serving.
    explicit HttpsTestServer(const std::string& dir) : dir_(dir) {
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                                dir + "/key.pem' -out '" + dir +
                                "/cert.pem' -days 2 -subj /CN=localhost "
                                "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1";
        ok_ = std::system(cmd.c_str()) == 0;
        server_ = std::make_unique<httplib::SSLServer>((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
        server_->Post("/events", [this](const httplib::Request& req, httplib::Response& res) {
            Upload u;
            if (req.has_file("eventdata")) {
                auto f = req.get_file_value("eventdata");
                u.events = f.content;
                u.eventsFilename = f.filename;
                u.eventsType = f.content_type;
            }
            if (req.has_file("headerdata")) {
                auto f = req.get_file_value("headerdata");
                u.header = f.content;
                u.headerFilename = f.filename;
                u.headerType = f.content_type;
            }
            u.transferEncoding = req.get_header_value("Transfer-Encoding");
            std::function<void()> whileSending;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (holding_) {
                    ++held_;
                    released_.wait(lock, [this] { return !holding_; });
                }
                whileSending = std::exchange(whileSending_, nullptr);
            }
            if (whileSending) whileSending();
            Reply r = nextReply();
            std::lock_guard<std::mutex> lock(mutex_);
            uploads_.push_back(std::move(u));
            res.status = r.status;
            res.set_content(r.body, "application/json");
        });
        auto get = [this](const httplib::Request& req, httplib::Response& res) {
            Reply r = nextReply();
            std::lock_guard<std::mutex> lock(mutex_);
            gets_.push_back(req.target);
            res.status = r.status;
            res.set_content(r.body, "application/json");
        };
        server_->Get("/phonehome", get);
        server_->Get("/campaign", get);
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HttpsTestServer() {
        releaseUploads();
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    bool ok() const { return ok_ && port_ > 0; }
    int port() const { return port_; }
    std::string base() const { return "https://localhost:" + std::to_string(port_); }
    std::string caFile() const { return dir_ + "/cert.pem"; }

    // Replies in order; the last one stays.
    void setReplies(std::vector<Reply> replies) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.assign(replies.begin(), replies.end());
    }
    // Runs `work` once, on the next upload, before it is answered (the sender still waits).
    void whileNextUploadWaits(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(mutex_);
        whileSending_ = std::move(work);
    }
    // Every upload from now on is taken and left unanswered until releaseUploads; heldUploads counts them.
    void holdUploads() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void releaseUploads() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        released_.notify_all();
    }
    int heldUploads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    std::vector<Upload> uploads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return uploads_;
    }
    std::vector<std::string> gets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return gets_;
    }

    static std::string gunzip(const std::string& data) {
        z_stream z{};
        inflateInit2(&z, 15 + 16);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        std::string out;
        char buf[65536];
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (rc == Z_OK);
        inflateEnd(&z);
        return rc == Z_STREAM_END ? out : "<corrupt gzip>";
    }

  private:
    Reply nextReply() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (replies_.empty()) return Reply{};
        Reply r = replies_.front();
        if (replies_.size() > 1) replies_.pop_front();
        return r;
    }

    std::string dir_;
    bool ok_ = false;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::function<void()> whileSending_;
    bool holding_ = false;
    int held_ = 0;
    std::condition_variable released_;
    std::vector<Upload> uploads_;
    std::vector<std::string> gets_;
};
