#include "platform/hid/FileEvents.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform::hid {

// The state is a member type rather than a file-local one: the class itself is declared in the
// header, and a batch that includes this source takes it for a header too.
class FileEventStream {
  public:
    struct State {
        std::mutex mutex;
        FSEventStreamRef ref = nullptr;
        FSEventStreamCallback callback = nullptr;
        void* info = nullptr;
        fsevents::StreamInfo info_;
        std::weak_ptr<platform::RunLoop> loop;
        bool invalid = false;
        std::vector<std::string> pending;  // changes waiting for the latency to pass
        FSEventStreamEventId nextId = 1;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

namespace {
using StreamState = FileEventStream::State;

std::mutex g_mutex;
std::vector<std::weak_ptr<StreamState>>& allStreams() {
    static auto* v = new std::vector<std::weak_ptr<StreamState>>();
    return *v;
}

bool watches(const std::vector<std::string>& roots, const std::string& path) {
    for (const auto& root : roots) {
        if (path == root) return true;
        std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

void flush(const std::shared_ptr<StreamState>& s) {
    std::vector<std::string> paths;
    FSEventStreamCallback cb;
    void* info;
    FSEventStreamRef ref;
    FSEventStreamEventId firstId;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        paths.swap(s->pending);
        if (!s->info_.started || s->invalid || paths.empty()) return;
        cb = s->callback;
        info = s->info;
        ref = s->ref;
        firstId = s->nextId;
        s->nextId += paths.size();
    }
    std::vector<char*> cpaths;
    for (auto& p : paths) cpaths.push_back(p.data());
    std::vector<FSEventStreamEventFlags> flags(paths.size(), kFSEventStreamEventFlagItemModified);
    std::vector<FSEventStreamEventId> ids;
    for (std::size_t i = 0; i < paths.size(); ++i) ids.push_back(firstId + i);
    if (cb) cb(ref, info, paths.size(), cpaths.data(), flags.data(), ids.data());
}
}  // namespace

FSEventStreamRef FSEventStreamCreate(CFAllocatorRef, FSEventStreamCallback callback,
                                     FSEventStreamContext* context,
                                     const std::vector<std::string>& pathsToWatch, FSEventStreamEventId,
                                     double latency, FSEventStreamCreateFlags flags) {
    if (!callback || pathsToWatch.empty()) return nullptr;
    auto* stream = new FileEventStream();
    auto& s = *stream->state;
    s.ref = stream;
    s.callback = callback;
    s.info = context ? context->info : nullptr;
    s.info_.paths = pathsToWatch;
    s.info_.latency = latency;
    s.info_.flags = flags;
    std::lock_guard<std::mutex> lock(g_mutex);
    allStreams().push_back(stream->state);
    return stream;
}

void FSEventStreamScheduleWithRunLoop(FSEventStreamRef stream, CFRunLoopRef loop, CFStringRef) {
    if (!stream || !loop) return;
    std::lock_guard<std::mutex> lock(stream->state->mutex);
    stream->state->loop = loop->shared_from_this();
    stream->state->info_.scheduled = true;
}

bool FSEventStreamStart(FSEventStreamRef stream) {
    if (!stream) return false;
    std::lock_guard<std::mutex> lock(stream->state->mutex);
    if (stream->state->invalid || !stream->state->info_.scheduled) return false;
    stream->state->info_.started = true;
    return true;
}

void FSEventStreamStop(FSEventStreamRef stream) {
    if (!stream) return;
    std::lock_guard<std::mutex> lock(stream->state->mutex);
    stream->state->info_.started = false;
    stream->state->pending.clear();
}

void FSEventStreamInvalidate(FSEventStreamRef stream) {
    if (!stream) return;
    std::lock_guard<std::mutex> lock(stream->state->mutex);
    stream->state->invalid = true;
    stream->state->info_.scheduled = false;
    stream->state->loop.reset();
}

void FSEventStreamRelease(FSEventStreamRef stream) {
    if (!stream) return;
    {
        std::lock_guard<std::mutex> lock(stream->state->mutex);
        stream->state->invalid = true;
        stream->state->callback = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto& v = allStreams();
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const std::weak_ptr<StreamState>& w) {
                                   auto p = w.lock();
                                   return !p || p == stream->state;
                               }),
                v.end());
    }
    delete stream;
}

namespace fsevents {

void injectChange(const std::string& path) {
    std::vector<std::shared_ptr<StreamState>> streams;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& w : allStreams())
            if (auto s = w.lock()) streams.push_back(s);
    }
    for (auto& s : streams) {
        std::shared_ptr<platform::RunLoop> loop;
        double latency;
        bool first;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (!s->info_.started || s->invalid || !watches(s->info_.paths, path)) continue;
            loop = s->loop.lock();
            if (!loop) continue;
            first = s->pending.empty();
            s->pending.push_back(path);
            latency = s->info_.latency;
        }
        if (!first) continue;  // joins the batch already waiting
        auto delay =
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(latency));
        std::weak_ptr<StreamState> weak = s;
        loop->addTimer(delay, [weak] {
            if (auto state = weak.lock()) flush(state);
        });
    }
}

std::vector<StreamInfo> streams() {
    std::vector<StreamInfo> out;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& w : allStreams())
        if (auto s = w.lock()) {
            std::lock_guard<std::mutex> l(s->mutex);
            out.push_back(s->info_);
        }
    return out;
}

}  // namespace fsevents

}  // namespace platform::hid
