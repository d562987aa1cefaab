#include "Feature.h"

#include "Features/FeatureReply.h"

namespace devio {

Feature::Feature(int id, Byte index, std::weak_ptr<IDevice> device)
    : id_(id), index_(U(index)), device_(std::move(device)) {}

std::shared_ptr<IFeature> Feature::as_ifeature() {
    return shared_from_this();
}

std::vector<Byte> Feature::frame(int function, const std::vector<Byte>& params, int swid) const {
    std::vector<Byte> report;
    report.reserve(4 + params.size());
    for (unsigned b : {0x10u, 0xFFu, index_, unsigned(function << 4) | unsigned(swid)})
        report.push_back(B(b));
    report.insert(report.end(), params.begin(), params.end());
    if (report.size() >= 8) report[0] = B(0x11);
    return report;
}

bool Feature::sendFramed(int function, const std::vector<Byte>& params, std::vector<Byte>& reply,
                         Cached cached, const std::vector<unsigned int>& match) {
    auto dev = device_.lock();
    if (!dev) {
        set_error(ERR_GONE);
        return false;
    }
    const auto report = frame(function, params, dev->swid());
    std::vector<Byte> raw;
    if (!dev->sendSynchronousCommand(report, raw, cached, match)) return false;
    if (raw.size() <= 6) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    // The software id is read again: a verification ping may have changed it meanwhile.
    if (raw[2] != report[2] || raw[3] != B((function << 4) | dev->swid())) {
        set_error(ERR_GENERAL, 0, errtext::RESPONSE_MISMATCH);
        return false;
    }
    reply.assign(raw.begin() + 4, raw.end());
    return true;
}

bool Feature::sendFeatureCommand(int function, const std::vector<Byte>& params, std::vector<Byte>& reply,
                                 Cached cached) {
    return sendFramed(function, params, reply, cached, {});
}

bool Feature::sendFeatureCommandWithMatch(int function, const std::vector<Byte>& params,
                                          std::vector<Byte>& reply, Cached cached,
                                          const std::vector<unsigned int>& match) {
    return sendFramed(function, params, reply, cached, match);
}

bool Feature::sendFeatureCommand(int function, const std::vector<Byte>& params) {
    auto dev = device_.lock();
    if (!dev) {
        set_error(ERR_GONE);
        return false;
    }
    return dev->sendCommand(frame(function, params, dev->swid()), false);
}

bool Feature::queryFirstByte(int function, const std::vector<Byte>& params, Cached cached,
                             unsigned int* value) {
    std::vector<Byte> payload;
    if (!reply::query(*this, function, params, cached, 1, payload)) return false;
    if (value) *value = U(payload[0]);
    return true;
}

bool Feature::process_pending_changes(bool) {
    return true;
}
void Feature::onFeatureReport(int, const std::vector<Byte>&) {}
void Feature::onUnexpectedResponse(unsigned int, unsigned int, const std::vector<Byte>&) {}

// Raw reports of a feature seldom have a subscriber: the event (a copy of the payload) is only
// built when one listens.
void Feature::processFeatureReport(int function, const std::vector<Byte>& payload) {
    if (subscriptions_total() != 0)
        produce([function, payload](IFeature::FeatureReport* s) { s->onFeatureReport(function, payload); },
                "Feature::FeatureReport::onFeatureReport");
    onFeatureReport(function, payload);
}

void Feature::processUnexpectedResponse(unsigned int function, unsigned int swid,
                                        const std::vector<Byte>& payload) {
    if (subscriptions_total() != 0)
        produce([function, swid,
                 payload](IFeature::FeatureReport* s) { s->onUnexpectedResponse(function, swid, payload); },
                "Feature::FeatureReport::onUnexpectedResponse");
    onUnexpectedResponse(function, swid, payload);
}

bool Feature::set_configured() {
    if (configured_) return true;
    auto dev = device_.lock();
    if (!dev) {
        set_error(ERR_GONE);
        return false;
    }
    // A claim that failed leaves the feature unconfigured, so that its next setter claims again.
    const bool ok = dev->set_configured(shared_from_this());
    configured_ = ok;
    return ok;
}

bool Feature::set_pending() {
    if (replaying_) {
        set_error(ERR_REPLAYING);
        return false;
    }
    if (pending_) return true;
    auto dev = device_.lock();
    if (!dev) {
        set_error(ERR_GONE);
        return false;
    }
    // Only a registration the device accepted counts: otherwise the stored values would never be
    // replayed while later setters reported success.
    const bool ok = dev->set_pending(shared_from_this());
    pending_ = ok;
    return ok;
}

bool Feature::process_pending_changes_base(bool flag) {
    replaying_ = true;
    const bool result = process_pending_changes(flag);
    if (result) pending_ = false;
    replaying_ = false;
    return result;
}

void Feature::set_table_entry(bool obsolete, bool swHidden, bool engHidden, unsigned int version) {
    obsolete_ = obsolete;
    swHidden_ = swHidden;
    engHidden_ = engHidden;
    version_ = version;
}

std::shared_ptr<Feature> Feature::create_feature(int id, Byte index, std::weak_ptr<IDevice> device) {
    auto f = FeatureFactory::instance().create(id, U(index), device);
    if (f) return f;
    return std::make_shared<Feature>(id, index, std::move(device));
}

Feature::FeatureFactory& Feature::FeatureFactory::instance() {
    static FeatureFactory inst;
    return inst;
}

void Feature::FeatureFactory::register_feature(int id, Creator creator) {
    creators_.emplace(id, creator);
}

std::vector<int> Feature::FeatureFactory::ids() const {
    std::vector<int> list;
    for (const auto& [id, creator] : creators_) list.push_back(id);
    return list;
}

std::shared_ptr<Feature> Feature::FeatureFactory::create(int id, int index, std::weak_ptr<IDevice> device) {
    auto it = creators_.find(id);
    if (it == creators_.end() || !it->second) return nullptr;
    return it->second(B(static_cast<unsigned>(index)), std::move(device));
}

}  // namespace devio
