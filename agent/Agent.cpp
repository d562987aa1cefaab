#include "agent/Agent.h"

#include <cstdio>

#include "agent/EventQueue.h"
#include "agent/Upload.h"

namespace vaclient {

Agent::Agent(AgentConfig config)
    : config_(std::move(config)),
      upload_(std::make_unique<Upload>(*this)),
      queue_(std::make_unique<EventQueue>(*this)) {
    standardOutput = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
}

Agent::~Agent() {
    queue_->stop(0);
}

std::string Agent::saveapp() const {
    std::lock_guard<std::mutex> lock(saveappMutex_);
    return saveapp_;
}

void Agent::setSaveapp(std::string app) {
    std::lock_guard<std::mutex> lock(saveappMutex_);
    saveapp_ = std::move(app);
}

void Agent::markForegroundThread() {
    fgid_ = std::this_thread::get_id();
    fgidSet_ = true;
}

bool Agent::onForegroundThread() const {
    return fgidSet_.load() && std::this_thread::get_id() == fgid_;
}

}  // namespace vaclient
