#include "simulator/RemoteFeatures.h"

#include <algorithm>

#include "Features/DFUControlGuard.h"
#include "simulator/RemoteProducts.h"

namespace sim {

using devio::B;
using devio::U;

namespace {

unsigned be16(const Frame& f, std::size_t i) {
    return (byteAt(f, i) << 8) | byteAt(f, i + 1);
}
void putBe16(Frame& f, unsigned v) {
    f.push_back(B(v >> 8));
    f.push_back(B(v));
}

// Position of a control in a model's list, -1 when absent.
template <class Control>
int position(const std::vector<Control>& controls, unsigned controlId) {
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].id == controlId) return static_cast<int>(i);
    return -1;
}

// Payloads of notifications the library reads from a long report.
constexpr std::size_t kLongPayload = 16;

}  // namespace

Frame padded(Frame payload, std::size_t n) {
    payload.resize(n, B(0));
    return payload;
}

// ---- FeatureRemote ----

std::vector<Frame> FeatureRemote::receive(const Frame& frame) {
    std::vector<Frame> out = RemoteModel::receive(frame);
    std::lock_guard<std::mutex> guard(followLock_);
    out.insert(out.end(), followUps_.begin(), followUps_.end());
    followUps_.clear();
    return out;
}

void FeatureRemote::notifyAfterReply(std::uint16_t featureId, std::uint8_t event, const Frame& payload) {
    const int index = featureIndex(featureId);
    if (index < 0) return;
    Frame frame = notificationFrame(deviceIndex(), static_cast<std::uint8_t>(index), event, payload);
    std::lock_guard<std::mutex> guard(followLock_);
    followUps_.push_back(std::move(frame));
}

// ---- FeatureModel ----

int FeatureModel::install(const std::shared_ptr<RemoteModel>& remote, std::uint8_t flags,
                          std::uint8_t version) {
    std::weak_ptr<FeatureModel> self = shared_from_this();
    const int index = remote->addFeature(
        id_,
        [self](std::uint8_t function, const Frame& params, std::uint8_t swid) {
            auto model = self.lock();
            return model ? model->handle(function, params, swid) : Answer::fail(krn20::kErrHardware);
        },
        flags, version);
    // The handler does not keep the model alive: remotes and tests own their models.
    std::lock_guard<std::mutex> guard(lock_);
    remote_ = remote;
    index_ = index;
    return index;
}

int FeatureModel::index() const {
    return locked(index_);
}

std::shared_ptr<RemoteModel> FeatureModel::remote() const {
    std::lock_guard<std::mutex> guard(lock_);
    return remote_.lock();
}

Frame FeatureModel::notify(std::uint8_t event, const Frame& payload) {
    auto r = remote();
    return r ? r->notifyFeature(id_, event, payload) : Frame{};
}

void FeatureModel::notifyAfterReply(std::uint8_t event, const Frame& payload) {
    auto r = remote();
    if (!r) return;
    if (auto fr = std::dynamic_pointer_cast<FeatureRemote>(r)) {
        fr->notifyAfterReply(id_, event, payload);
    } else {
        r->notifyFeature(id_, event, payload);
    }
}

Frame FeatureModel::foreignReply(std::uint8_t function, std::uint8_t swid, const Frame& payload) {
    auto r = remote();
    const int i = index();
    if (!r || i < 0) return {};
    return r->sendUnsolicitedReply(static_cast<std::uint8_t>(i), function, swid, payload);
}

// ---- scripted ----

ScriptedFeatureModel::ScriptedFeatureModel(std::uint16_t id, Respond respond)
    : FeatureModel(id), respond_(std::move(respond)) {}

void ScriptedFeatureModel::setRespond(Respond respond) {
    setLocked(respond_, std::move(respond));
}

Answer ScriptedFeatureModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    // Called outside the lock: a response may notify through the remote.
    const Respond respond = locked(respond_);
    return respond ? respond(function, params) : Answer::data({});
}

// ---- 0x0003 ----

FirmwareInfoModel::FirmwareInfoModel(std::uint32_t unitId, std::uint16_t transportId, std::uint16_t modelPid,
                                     std::uint8_t extendedModelId, std::vector<Entity> entities)
    : FeatureModel(0x0003),
      unitId_(unitId),
      transportId_(transportId),
      modelPid_(modelPid),
      extendedModelId_(extendedModelId),
      entities_(std::move(entities)) {}

void FirmwareInfoModel::setEntities(std::vector<Entity> entities) {
    setLocked(entities_, std::move(entities));
}

std::vector<FirmwareInfoModel::Entity> FirmwareInfoModel::entities() const {
    return locked(entities_);
}

Answer FirmwareInfoModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    if (function == 0) {
        Frame p{B(static_cast<unsigned>(entities_.size())), B(unitId_ >> 24), B(unitId_ >> 16),
                B(unitId_ >> 8), B(unitId_)};
        putBe16(p, transportId_);
        putBe16(p, modelPid_);
        putBe16(p, 0);
        putBe16(p, 0);
        p.push_back(B(extendedModelId_));
        return Answer::longData(padded(p, kLongPayload));
    }
    if (function == 1) {
        const unsigned i = byteAt(params, 0);
        if (i >= entities_.size()) return Answer::fail(krn20::kErrOutOfRange);
        const Entity& e = entities_[i];
        Frame p{B(e.type)};
        for (std::size_t c = 0; c < 3; ++c) p.push_back(B(c < e.prefix.size() ? e.prefix[c] : ' '));
        putBe16(p, e.version);
        putBe16(p, e.build);
        p.push_back(B(e.active ? 1 : 0));
        return Answer::longData(padded(p, kLongPayload));
    }
    return Answer::fail(krn20::kErrInvalidFunction);
}

// ---- 0x0005 ----

DeviceNameModel::DeviceNameModel(std::string name, std::uint8_t type)
    : FeatureModel(0x0005), name_(std::move(name)), type_(type) {}

void DeviceNameModel::setReportedLength(std::uint8_t length) {
    setLocked(reportedLength_, length);
}

Answer DeviceNameModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (function) {
        case 0:
            return Answer::data({reportedLength_ >= 0 ? static_cast<unsigned>(reportedLength_)
                                                      : static_cast<unsigned>(name_.size())});
        case 1: {
            // A long report full of name bytes from the offset; zeros beyond the end.
            Frame p;
            for (std::size_t i = byteAt(params, 0); i < name_.size() && p.size() < kLongPayload; ++i)
                p.push_back(B(static_cast<unsigned char>(name_[i])));
            return Answer::longData(padded(p, kLongPayload));
        }
        case 2:
            return Answer::data({type_});
        default:
            return Answer::fail(krn20::kErrInvalidFunction);
    }
}

// ---- 0x0007 ----

FriendlyNameModel::FriendlyNameModel(std::string name, std::string defaultName, std::uint8_t maxLength)
    : FeatureModel(0x0007), name_(std::move(name)), default_(std::move(defaultName)), maxLength_(maxLength) {}

std::string FriendlyNameModel::name() const {
    return locked(name_);
}

std::vector<Frame> FriendlyNameModel::writes() const {
    return locked(writes_);
}

int FriendlyNameModel::resets() const {
    return locked(resets_);
}

Answer FriendlyNameModel::chunk(const std::string& text, std::uint8_t offset) const {
    Frame p{B(offset)};
    for (std::size_t i = offset; i < text.size() && p.size() < kLongPayload; ++i)
        p.push_back(B(static_cast<unsigned char>(text[i])));
    return Answer::longData(padded(p, kLongPayload));
}

Answer FriendlyNameModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (function) {
        case 0:
            return Answer::data(
                {static_cast<unsigned>(name_.size()), maxLength_, static_cast<unsigned>(default_.size())});
        case 1:
            return chunk(name_, static_cast<std::uint8_t>(byteAt(params, 0)));
        case 2:
            return chunk(default_, static_cast<std::uint8_t>(byteAt(params, 0)));
        case 3: {
            const std::size_t offset = byteAt(params, 0);
            if (params.size() < 2 || offset >= maxLength_) return Answer::fail(krn20::kErrInvalidArgument);
            writes_.push_back(params);
            // The name ends at its first zero byte; the remote keeps at most its maximum length.
            std::string text = name_.substr(0, std::min(offset, name_.size()));
            text.resize(offset, ' ');
            for (std::size_t i = 1; i < params.size() && text.size() < maxLength_; ++i) {
                if (U(params[i]) == 0) break;
                text.push_back(static_cast<char>(U(params[i])));
            }
            name_ = text;
            return Answer::data({static_cast<unsigned>(offset)});
        }
        case 4:
            ++resets_;
            name_ = default_;
            return Answer::data(Frame{});
        default:
            return Answer::fail(krn20::kErrInvalidFunction);
    }
}

// ---- 16-bit values: 0x0020, 0x2205 ----

Register16Model::Register16Model(std::uint16_t id, std::uint16_t value) : FeatureModel(id), value_(value) {}

std::uint16_t Register16Model::value() const {
    return locked(value_);
}

std::vector<std::uint16_t> Register16Model::writes() const {
    return locked(writes_);
}

void Register16Model::foreignWrite(std::uint8_t swid, std::uint16_t value) {
    setLocked(value_, value);
    foreignReply(1, swid, Frame{B(value >> 8), B(value)});
}

Answer Register16Model::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    if (function == 1) {
        value_ = static_cast<std::uint16_t>(be16(params, 0));
        writes_.push_back(value_);
    } else if (function != 0) {
        return Answer::fail(krn20::kErrInvalidFunction);
    }
    return Answer::data({static_cast<unsigned>(value_ >> 8), value_ & 0xFFu});
}

// ---- 0x1000 ----

BatteryModel::BatteryModel(std::uint8_t level, std::uint8_t nextLevel, std::uint8_t status)
    : FeatureModel(0x1000), level_(level), next_(nextLevel), status_(status) {}

void BatteryModel::setCapability(std::uint8_t levels, std::uint8_t flags, std::uint16_t value,
                                 std::uint8_t critical) {
    std::lock_guard<std::mutex> guard(lock_);
    capability_ = {levels, flags, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value),
                   critical};
}

void BatteryModel::set(std::uint8_t level, std::uint8_t nextLevel, std::uint8_t status) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        level_ = level;
        next_ = nextLevel;
        status_ = status;
    }
    notify(0, Frame{B(level), B(nextLevel), B(status)});
}

void BatteryModel::setCharging(bool charging) {
    const auto s = state();
    set(s[0], s[1], charging ? kCharging : kDischarging);
}

std::array<std::uint8_t, 3> BatteryModel::state() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {level_, next_, status_};
}

Answer BatteryModel::handle(std::uint8_t function, const Frame&, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    if (function == 0) return Answer::data({level_, next_, status_});
    if (function == 1) {
        Frame p;
        for (auto v : capability_) p.push_back(B(v));
        return Answer::data(p);
    }
    return Answer::fail(krn20::kErrInvalidFunction);
}

// ---- 0x1001 ----

BatteryVoltageModel::BatteryVoltageModel(std::uint16_t voltage, std::uint8_t flags)
    : FeatureModel(0x1001), voltage_(voltage), flags_(flags) {}

void BatteryVoltageModel::set(std::uint16_t voltage, std::uint8_t flags) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        voltage_ = voltage;
        flags_ = flags;
    }
    notify(0, Frame{B(voltage >> 8), B(voltage), B(flags), B(0)});
}

int BatteryVoltageModel::showRequests() const {
    return locked(shows_);
}

Answer BatteryVoltageModel::handle(std::uint8_t function, const Frame&, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    if (function == 0) return Answer::data({static_cast<unsigned>(voltage_ >> 8), voltage_ & 0xFFu, flags_});
    if (function == 1) {
        ++shows_;
        return Answer::data(Frame{});
    }
    return Answer::fail(krn20::kErrInvalidFunction);
}

// ---- 0x1A00 ----

PresenterControlModel::PresenterControlModel(std::uint16_t info) : FeatureModel(0x1A00), info_(info) {}

std::vector<PresenterControlModel::Vibration> PresenterControlModel::vibrations() const {
    return locked(vibrations_);
}

std::vector<Frame> PresenterControlModel::settingsWrites() const {
    return locked(writes_);
}

void PresenterControlModel::setSettings(Frame settings) {
    setLocked(settings_, std::move(settings));
}

Answer PresenterControlModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (function) {
        case 0:
            return Answer::data({static_cast<unsigned>(info_ >> 8), info_ & 0xFFu});
        case 1:
            if (params.size() < 3) return Answer::fail(krn20::kErrInvalidArgument);
            vibrations_.push_back(
                {static_cast<std::uint16_t>(be16(params, 0)), static_cast<std::uint8_t>(byteAt(params, 2))});
            return Answer::data(Frame{});
        case 2:
            if (params.size() < 11) return Answer::fail(krn20::kErrInvalidArgument);
            writes_.emplace_back(params.begin(), params.begin() + 11);
            settings_.assign(params.begin() + 1, params.begin() + 11);
            return Answer::data(Frame{});
        case 3:
            return Answer::longData(settings_);
        default:
            return Answer::fail(krn20::kErrInvalidFunction);
    }
}

// ---- key changes ----

Frame keyChangePayload(const std::vector<unsigned>& held) {
    Frame p;
    for (std::size_t i = 0; i < 4; ++i) putBe16(p, i < held.size() ? held[i] : 0);
    return padded(p, kLongPayload);
}

// ---- 0x1B03 ----

SpecialKeys1B03Model::SpecialKeys1B03Model(std::vector<Control> controls)
    : FeatureModel(0x1B03), controls_(std::move(controls)), reporting_(controls_.size(), 0) {}

std::uint8_t SpecialKeys1B03Model::reporting(unsigned controlId) const {
    std::lock_guard<std::mutex> guard(lock_);
    const int i = position(controls_, controlId);
    return i < 0 ? 0 : reporting_[static_cast<std::size_t>(i)];
}

std::vector<std::pair<unsigned, std::uint8_t>> SpecialKeys1B03Model::writes() const {
    return locked(writes_);
}

Frame SpecialKeys1B03Model::sendKeys(const std::vector<unsigned>& held) {
    return notify(0, keyChangePayload(held));
}

void SpecialKeys1B03Model::foreignSetReporting(std::uint8_t swid, unsigned controlId, std::uint8_t flags) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int i = position(controls_, controlId);
        if (i >= 0) reporting_[static_cast<std::size_t>(i)] = flags;
    }
    foreignReply(5, swid, Frame{B(controlId >> 8), B(controlId), B(flags)});
}

Answer SpecialKeys1B03Model::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    const unsigned cid = be16(params, 0);
    const int slot = position(controls_, cid);
    switch (function) {
        case 0:
            return Answer::data({static_cast<unsigned>(controls_.size())});
        case 1: {
            const unsigned i = byteAt(params, 0);
            if (i >= controls_.size()) return Answer::fail(krn20::kErrOutOfRange);
            Frame p;
            putBe16(p, controls_[i].id);
            putBe16(p, controls_[i].taskId);
            p.push_back(B(controls_[i].flags));
            return Answer::data(p);
        }
        case 4: {
            const int i = slot;
            if (i < 0) return Answer::fail(krn20::kErrInvalidArgument);
            return Answer::data({cid >> 8, cid & 0xFF, reporting_[static_cast<std::size_t>(i)]});
        }
        case 5: {
            const int i = slot;
            if (i < 0) return Answer::fail(krn20::kErrInvalidArgument);
            reporting_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byteAt(params, 2));
            writes_.emplace_back(cid, static_cast<std::uint8_t>(byteAt(params, 2)));
            return Answer::data(
                Frame(params.begin(), params.begin() + std::min<std::size_t>(3, params.size())));
        }
        default:
            return Answer::fail(krn20::kErrInvalidFunction);
    }
}

// ---- 0x1B04 ----

SpecialKeysModel::SpecialKeysModel(std::vector<Control> controls)
    : FeatureModel(0x1B04), controls_(std::move(controls)), reporting_(controls_.size()) {}

std::vector<SpecialKeysModel::Control> SpecialKeysModel::controls() const {
    return locked(controls_);
}

int SpecialKeysModel::find(unsigned controlId) const {
    return position(controls_, controlId);
}

SpecialKeysModel::Reporting SpecialKeysModel::reporting(unsigned controlId) const {
    std::lock_guard<std::mutex> guard(lock_);
    const int i = find(controlId);
    return i < 0 ? Reporting{} : reporting_[static_cast<std::size_t>(i)];
}

std::vector<SpecialKeysModel::Write> SpecialKeysModel::writes() const {
    return locked(writes_);
}

void SpecialKeysModel::clearWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    writes_.clear();
}

std::vector<unsigned> SpecialKeysModel::nativePresses() const {
    return locked(nativePresses_);
}

int SpecialKeysModel::nativeMoves() const {
    return locked(nativeMoves_);
}

std::vector<std::pair<std::uint8_t, Frame>> SpecialKeysModel::changeLocked(unsigned controlId, bool down) {
    if (find(controlId) < 0) return {};
    const auto it = std::find(held_.begin(), held_.end(), controlId);
    if (down == (it != held_.end())) return {};
    if (down) {
        held_.push_back(controlId);
    } else {
        held_.erase(it);
    }
    return reportLocked({{controlId, down}});
}

std::vector<std::pair<std::uint8_t, Frame>> SpecialKeysModel::reportLocked(
    const std::vector<std::pair<unsigned, bool>>& changes) {
    std::vector<std::pair<std::uint8_t, Frame>> out;
    const auto diverted = [&](unsigned id) {
        const int j = find(id);
        return j >= 0 && (reporting_[static_cast<std::size_t>(j)].flags & kDiverted);
    };
    bool anyDiverted = false;
    for (const auto& [id, down] : changes) {
        if (diverted(id))
            anyDiverted = true;
        else if (down)
            nativePresses_.push_back(id);
    }
    // One report lists every diverted control still held.
    if (anyDiverted) {
        std::vector<unsigned> list;
        for (unsigned h : held_)
            if (diverted(h)) list.push_back(h);
        out.emplace_back(0, keyChangePayload(list));
    }
    for (const auto& [id, down] : changes) {
        const auto i = static_cast<std::size_t>(find(id));
        if ((controls_[i].capabilities & kCanKeyEvents) && (reporting_[i].analytics & 1)) {
            Frame p;
            putBe16(p, id);
            p.push_back(B(down ? 1 : 0));
            out.emplace_back(2, padded(p, kLongPayload));
        }
    }
    return out;
}

void SpecialKeysModel::press(unsigned controlId) {
    std::vector<std::pair<std::uint8_t, Frame>> frames;
    {
        std::lock_guard<std::mutex> guard(lock_);
        frames = changeLocked(controlId, true);
    }
    for (auto& [event, payload] : frames) notify(event, payload);
}

void SpecialKeysModel::release(unsigned controlId) {
    std::vector<std::pair<std::uint8_t, Frame>> frames;
    {
        std::lock_guard<std::mutex> guard(lock_);
        frames = changeLocked(controlId, false);
    }
    for (auto& [event, payload] : frames) notify(event, payload);
}

void SpecialKeysModel::longPress(unsigned controlId, unsigned longControlId) {
    std::vector<std::pair<std::uint8_t, Frame>> frames;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = std::find(held_.begin(), held_.end(), controlId);
        if (it == held_.end() || find(longControlId) < 0) return;
        // In the held button's place, so one report turns the press into its long press.
        *it = longControlId;
        frames = reportLocked({{longControlId, true}, {controlId, false}});
    }
    for (auto& [event, payload] : frames) notify(event, payload);
}

void SpecialKeysModel::move(int dx, int dy) {
    bool raw = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (unsigned h : held_) {
            const int i = find(h);
            if (i >= 0 && (reporting_[static_cast<std::size_t>(i)].flags & kRawXY)) raw = true;
        }
        if (!raw) ++nativeMoves_;
    }
    if (raw) sendRawXY(dx, dy);
}

Frame SpecialKeysModel::sendKeyChange(const std::vector<unsigned>& held) {
    return notify(0, keyChangePayload(held));
}

Frame SpecialKeysModel::sendRawXY(int x, int y) {
    Frame p;
    putBe16(p, static_cast<unsigned>(x) & 0xFFFF);
    putBe16(p, static_cast<unsigned>(y) & 0xFFFF);
    return notify(1, padded(p, kLongPayload));
}

Frame SpecialKeysModel::sendKeyEvents(const std::vector<std::pair<unsigned, unsigned>>& pairs) {
    Frame p;
    for (const auto& [cid, event] : pairs) {
        putBe16(p, cid);
        p.push_back(B(event));
    }
    return notify(2, padded(p, kLongPayload));
}

void SpecialKeysModel::foreignSetReporting(std::uint8_t swid, unsigned controlId, Reporting r) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int i = find(controlId);
        if (i >= 0) reporting_[static_cast<std::size_t>(i)] = r;
    }
    Frame p;
    putBe16(p, controlId);
    p.push_back(B(r.flags));
    putBe16(p, r.remap);
    p.push_back(B(r.analytics));
    foreignReply(3, swid, p);
}

Answer SpecialKeysModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (function) {
        case 0:
            return Answer::data({static_cast<unsigned>(controls_.size())});
        case 1: {
            const unsigned i = byteAt(params, 0);
            if (i >= controls_.size()) return Answer::fail(krn20::kErrOutOfRange);
            const Control& c = controls_[i];
            Frame p;
            putBe16(p, c.id);
            putBe16(p, c.secondId);
            p.insert(p.end(), {B(0), B(0), B(0), B(0), B(c.capabilities)});
            return Answer::data(p);
        }
        case 2: {
            const unsigned cid = be16(params, 0);
            const int i = find(cid);
            if (i < 0) return Answer::fail(krn20::kErrInvalidArgument);
            const Reporting& r = reporting_[static_cast<std::size_t>(i)];
            Frame p;
            putBe16(p, cid);
            p.push_back(B(r.flags));
            putBe16(p, r.remap);
            p.push_back(B(r.analytics));
            return Answer::data(p);
        }
        case 3: {
            const unsigned cid = be16(params, 0);
            const int i = find(cid);
            if (i < 0 || params.size() < 6) return Answer::fail(krn20::kErrInvalidArgument);
            Reporting r{static_cast<std::uint8_t>(byteAt(params, 2)), be16(params, 3),
                        static_cast<std::uint8_t>(byteAt(params, 5))};
            reporting_[static_cast<std::size_t>(i)] = r;
            writes_.push_back({cid, r});
            return Answer::data(Frame(params.begin(), params.begin() + 6));
        }
        default:
            return Answer::fail(krn20::kErrInvalidFunction);
    }
}

// ---- 0x2005 ----

ButtonSwapModel::ButtonSwapModel() : FeatureModel(0x2005) {}

bool ButtonSwapModel::mode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return mode_ != 0;
}

std::vector<std::uint8_t> ButtonSwapModel::writes() const {
    return locked(writes_);
}

void ButtonSwapModel::foreignSet(std::uint8_t swid, bool mode) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        mode_ = mode ? 1 : 0;
    }
    foreignReply(1, swid, Frame{B(mode ? 1 : 0)});
}

Answer ButtonSwapModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::lock_guard<std::mutex> guard(lock_);
    if (function == 0) return Answer::data({mode_});
    if (function == 1) {
        mode_ = static_cast<std::uint8_t>(byteAt(params, 0));
        writes_.push_back(mode_);
        return Answer::data({mode_});
    }
    return Answer::fail(krn20::kErrInvalidFunction);
}

// ---- 0x00C0, 0x00C1, 0x00C2 ----

DfuControlModel::DfuControlModel(std::uint16_t id) : FeatureModel(id) {}

void DfuControlModel::setStatus(std::uint8_t status) {
    setLocked(status_, status);
}

void DfuControlModel::setEnterHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    enterHook_ = std::move(hook);
}

int DfuControlModel::accepted() const {
    return locked(accepted_);
}

int DfuControlModel::refused() const {
    return locked(refused_);
}

bool DfuControlModel::guarded(const Frame& params, std::size_t from) const {
    if (params.size() < from + devio::kDFUControlGuard.size()) return false;
    return std::equal(devio::kDFUControlGuard.begin(), devio::kDFUControlGuard.end(), params.begin() + from);
}

Answer DfuControlModel::enter(const Frame& params, std::size_t guardAt, bool wanted, Answer reply) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!guarded(params, guardAt)) {
            ++refused_;
            // A request without the guard is not obeyed; one that waits for an answer gets an error.
            return reply.kind == Answer::Kind::Silence ? reply : Answer::fail(krn20::kErrInvalidArgument);
        }
        if (!wanted) return reply;
        ++accepted_;
        status_ = 1;
        hook = enterHook_;
    }
    if (hook) hook();
    return reply;
}

Answer DfuControlModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::uint8_t status;
    {
        std::lock_guard<std::mutex> guard(lock_);
        status = status_;
    }
    switch (id()) {
        case 0x00C0:
            if (function == 0) return enter(params, 0, true, Answer::data(Frame{}));
            break;
        case 0x00C1:
            if (function == 0) return Answer::data({0, status});
            if (function == 1) return enter(params, 4, byteAt(params, 0) == 1, Answer::data(Frame{}));
            break;
        case 0x00C2:
            if (function == 0) return Answer::data({0, 0, status});
            // The remote restarts at once and answers nothing.
            if (function == 1) return enter(params, 4, byteAt(params, 0) == 1, Answer::none());
            break;
        default:
            break;
    }
    return Answer::fail(krn20::kErrInvalidFunction);
}

// ---- 0x00D0 ----

DfuTransferModel::DfuTransferModel() : FeatureModel(0x00D0) {}

void DfuTransferModel::setRefuseHeader(bool refuse) {
    setLocked(refuseHeader_, refuse);
}

void DfuTransferModel::setRestartHook(std::function<void(std::uint8_t)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    restartHook_ = std::move(hook);
}

Frame DfuTransferModel::header() const {
    return locked(header_);
}

std::vector<Frame> DfuTransferModel::blocks() const {
    return locked(blocks_);
}

bool DfuTransferModel::complete() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_ && blocks_.size() >= expectedBlocks_;
}

int DfuTransferModel::restarts() const {
    return locked(restarts_);
}

Frame DfuTransferModel::statusPayload(unsigned block, std::uint8_t status) {
    Frame p{B(0), B(0)};
    putBe16(p, block);
    p.push_back(B(status));
    return padded(p, kLongPayload);
}

Frame DfuTransferModel::sendStatus(unsigned block, std::uint8_t status) {
    return notify(0, statusPayload(block, status));
}

Answer DfuTransferModel::handle(std::uint8_t function, const Frame& params, std::uint8_t) {
    std::function<void(std::uint8_t)> restart;
    Answer answer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (function == 4) {
            if (refuseHeader_) return Answer::longData(statusPayload(0, kRefused));
            header_ = params;
            const std::uint32_t length = (byteAt(params, 0) << 24) | (byteAt(params, 1) << 16) |
                                         (byteAt(params, 2) << 8) | byteAt(params, 3);
            expectedBlocks_ = length ? (length + 15) / 16 : products::kDefaultImageBlocks;
            blocks_.clear();
            started_ = true;
            answer = Answer::longData(statusPayload(0, kAccepted));
        } else if (function <= 3) {
            // Block n must come as function (n + 1) mod 4, in order. The last block again (its
            // answer was lost and the host sent it once more) gets the same answer again.
            const auto n = static_cast<unsigned>(blocks_.size());
            if (started_ && n > 0 && function == n % 4 && params == blocks_.back())
                return Answer::longData(statusPayload(n, n == expectedBlocks_ ? kComplete : kSendBlock));
            if (!started_ || n >= expectedBlocks_ || function != (n + 1) % 4)
                return Answer::fail(krn20::kErrInvalidArgument);
            blocks_.push_back(params);
            return Answer::longData(
                statusPayload(n + 1, blocks_.size() == expectedBlocks_ ? kComplete : kSendBlock));
        } else if (function == 5) {
            ++restarts_;
            restart = restartHook_;
            answer = Answer::data({byteAt(params, 0)});
        } else {
            return Answer::fail(krn20::kErrInvalidFunction);
        }
    }
    if (function == 4) notifyAfterReply(0, statusPayload(0, kSendBlock));
    if (restart) restart(static_cast<std::uint8_t>(byteAt(params, 0)));
    return answer;
}

}  // namespace sim
