#include "agent/EventQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "agent/Agent.h"
#include "agent/DebugLog.h"
#include "agent/Events.h"
#include "agent/Registry.h"
#include "agent/TimeText.h"
#include "agent/Upload.h"
#include "platform/core/Log.h"

namespace vaclient {

EventQueue::EventQueue(Agent& agent) : tphone(nowSeconds()), agent_(agent) {}

EventQueue::~EventQueue() { stop(0); }

void EventQueue::addDocToQueue(const nlohmann::json& document) { addToQueue(compactJson(document)); }

void EventQueue::addToQueue(std::string text) {
    if (text.empty()) return;
    std::size_t n;
    {
        std::lock_guard<std::mutex> lock(mqueue_);
        queuedBytes_ += text.size();
        linebuf_.push_back(std::move(text));
        if (unkept_) trimUnkeptLocked();
        n = linebuf_.size();
    }
    dbg::debugstreamline("fg linebuffer: %d", static_cast<int>(n));
    if (n > agent_.upload().limits().maxLineBuf) flushToFile(0);
}

void EventQueue::trimUnkeptLocked() {
    while (queuedBytes_ > kMostUnkeptBytes && !linebuf_.empty()) {
        queuedBytes_ -= linebuf_.front().size();
        linebuf_.pop_front();
    }
}

std::size_t EventQueue::size() const {
    std::lock_guard<std::mutex> lock(mqueue_);
    return linebuf_.size();
}

void EventQueue::flushToFile(int level) {
    if (level < 2) {
        std::unique_lock<std::mutex> lock(mnotify_, std::try_to_lock);
        if (!lock.owns_lock()) {
            dbg::debugline("fg failed to lock");
            return;
        }
        if (forceUpload_ == 0) forceUpload_ = 1;
        cv_.notify_all();
        return;
    }
    std::lock_guard<std::mutex> lock(mnotify_);
    forceUpload_ = 2;
    cv_.notify_all();
}

void EventQueue::start() {
    if (worker_.joinable()) return;
    bgrun_ = true;
    worker_ = std::thread([this] { bgthread(); });
}

void EventQueue::stop(int level) {
    {
        // The level is set before the worker can see that it must stop: a worker that had not yet
        // reached its loop reads the level in its final pass, instead of ending without the upload.
        std::lock_guard<std::mutex> lock(mnotify_);
        if (level == 1 || level == 2) forceUpload_ = level;
        bgrun_ = false;
        cv_.notify_all();
    }
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void EventQueue::bgthread() {
    tstart = nowSeconds();
    dbg::debugline("bg start");
    auto seed = static_cast<unsigned>(nowMilliseconds() & 0xFFFF);
    std::srand(seed);
    dbg::debugstreamline("seed %u", seed);
    dbg::debugstreamline("random: %d", std::rand() % 10000);
    const auto wait = agent_.config().scaled(std::chrono::milliseconds(10000));
    while (bgrun_) {
        dbg::debugline("bg get mutex");
        std::unique_lock<std::mutex> lock(mnotify_);
        dbg::debugline("bg wait for");
        // A request or a stop that came before the wait began is not missed.
        bool woken = cv_.wait_for(lock, wait, [this] { return forceUpload_ != 0 || !bgrun_; });
        dbg::debugline("bg wakeup");
        try {
            if (!woken) {
                lock.unlock();
                dbg::debugline("bg wait timeout");
                if (!checkIdleUpload()) checkQueue(0);
            } else {
                int level = forceUpload_;
                forceUpload_ = 0;
                lock.unlock();
                dbg::debugline("bg checkQueue");
                checkQueue(level);
                dbg::debugline("bg return checkQueue");
            }
        } catch (const std::exception& e) {
            // A registry or transfer failure ends this pass, never the worker.
            dbg::debugstreamline("bg pass failed: %s", e.what());
        }
    }
    int level;
    {
        std::lock_guard<std::mutex> lock(mnotify_);
        level = forceUpload_;
        forceUpload_ = 0;
    }
    try {
        if (level == 2) {
            dbg::debugline("bg requested upload before termination");
            checkQueue(2);
        } else {
            checkQueue(1);
        }
    } catch (const std::exception& e) {
        dbg::debugstreamline("bg final pass failed: %s", e.what());
    }
}

void EventQueue::writeQueue() {
    const std::string& path = agent_.filename;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mqueue_);
            if (linebuf_.empty()) return;
        }
        // A pipe or a device in the event file's place is refused rather than waited on, and so is
        // a data folder others could reach.
        int fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT);
        if (fd < 0) {
            const int error = errno;
            dbg::debugstreamline("can't open event file errno %d", error);
            // The events wait for a later pass, which may find the folder mended; the run ends
            // without them otherwise, and says so once.
            std::lock_guard<std::mutex> lock(mqueue_);
            unkept_ = true;
            trimUnkeptLocked();
            if (!std::exchange(toldUnkept_, true))
                platform::logf(platform::LogLevel::Warning,
                               "vaclient: events are not kept: the event file %s cannot be opened (%s); the "
                               "newest %zu MiB of them wait in memory for it while the agent runs",
                               path.c_str(), std::strerror(error), kMostUnkeptBytes >> 20);
            return;
        }
        {
            // The queue is bounded no more: what waits is written now, with what comes meanwhile.
            std::lock_guard<std::mutex> lock(mqueue_);
            unkept_ = false;
        }
        ::flock(fd, LOCK_EX);
        // An upload may have renamed the file while we waited for its lock: write to the file
        // that carries the name now, never into one that is being sent.
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            continue;
        }
        // Read before the queue is locked: a first registry access queues events of its own.
        std::string id;
        try {
            id = agent_.upload().uploadid();
        } catch (const std::exception& e) {
            dbg::debugstreamline("no upload id: %s", e.what());
        }
        {
            std::lock_guard<std::mutex> lock(mqueue_);
            dbg::debugline("bg lock queue");
            while (!linebuf_.empty()) {
                std::string line = std::move(linebuf_.front());
                linebuf_.pop_front();
                queuedBytes_ -= line.size();
                if (!line.empty() && line.back() == '}') line.pop_back();
                line += (line.size() > 1 ? ",\"upload\":" : "\"upload\":");
                line += compactJson(id);
                line += "}\n";
                const char* p = line.data();
                std::size_t left = line.size();
                while (left > 0) {
                    ssize_t n = ::write(fd, p, left);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        dbg::debugstreamline("event write failed errno %d", errno);
                        break;
                    }
                    p += n;
                    left -= static_cast<std::size_t>(n);
                }
            }
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return;
    }
}

void EventQueue::checkQueue(int level) {
    dbg::debugstreamline("bg flush to file %d", level);
    writeQueue();
    dbg::debugstreamline("bg upload= %d", level);
    if (level == 2) agent_.upload().checkAndUpload(true);
}

bool EventQueue::checkIdleUpload() {
    const double now = nowSeconds();
    Upload& up = agent_.upload();
    auto last = epochTime(up.getLastUpload());
    const double since = now - (last ? *last : tstart);
    if (since > static_cast<double>(up.limits().maxLastUploadSeconds)) {
        up.refresh();
        dbg::debugline("add idle event");
        queueClientEvent(agent_, "force", "upload");
        dbg::debugline("idle upload trigger");
        checkQueue(2);
        return true;
    }
    if (now - tphone > static_cast<double>(up.limits().phoneHomeSeconds)) {
        up.refresh();
        up.PhoneHome(false, "");
        tphone = now;
    }
    return false;
}

}  // namespace vaclient
