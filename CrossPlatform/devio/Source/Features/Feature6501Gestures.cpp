#include "Features/Feature6501Gestures.h"

#include <algorithm>
#include <iterator>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {

constexpr unsigned int kMaxWordsBeforePage = 1000;
constexpr std::size_t kPageBytes = 16;

// Report kinds by gesture id, searched front to back.
constexpr std::uint32_t kReportTypes[][2] = {
    {0x01, 2}, {0x04, 2}, {0x0A, 2}, {0x14, 4},   {0x1E, 4},   {0x1F, 4},  {0x20, 4}, {0x28, 4}, {0x29, 4},
    {0x2A, 4}, {0x2B, 4}, {0x2C, 4}, {0x32, 4},   {0x33, 4},   {0x34, 4},  {0x35, 4}, {0x36, 4}, {0x3C, 4},
    {0x3D, 4}, {0x3E, 4}, {0x3F, 4}, {0x46, 4},   {0x47, 4},   {0x48, 4},  {0x49, 4}, {0x50, 5}, {0x53, 5},
    {0x57, 6}, {0x5A, 3}, {0x5B, 3}, {0x5C, 3},   {0x5D, 3},   {0x5E, 3},  {0x5F, 3}, {0x60, 3}, {0x61, 3},
    {0x62, 3}, {0x63, 3}, {0x2E, 4}, {0x2762, 4}, {0x27D3, 4}, {0x27D4, 4}};

// Cuts or zero-pads a value to the size the descriptor gives it.
std::vector<Byte> sized(std::vector<Byte> value, std::uint32_t size) {
    value.resize(size, B(0));
    return value;
}

}  // namespace

const Feature6501Gestures::BitKind Feature6501Gestures::kEnableBits{false, 1, 2};
const Feature6501Gestures::BitKind Feature6501Gestures::kDivertBits{true, 3, 4};

Feature6501Gestures::Feature6501Gestures(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {
    group_stack_.emplace_back();
}

std::uint32_t Feature6501Gestures::report_kind(std::uint32_t gestureId) {
    for (const auto& pair : kReportTypes)
        if (pair[0] == gestureId) return pair[1];
    return 7;
}

// ---- descriptor -------------------------------------------------------------------------------------

bool Feature6501Gestures::read_descriptor(unsigned int gesture) {
    for (;;) {
        std::size_t offset;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (descriptor_complete_ || gestures_.size() > gesture) return true;
            if (raw_words_.size() >= kMaxWordsBeforePage) {
                set_error(ERR_ECHO_MISMATCH);
                return false;
            }
            offset = raw_words_.size();
        }
        std::vector<Byte> page;
        if (!sendFeatureCommand(0, {B(offset >> 8), B(offset)}, page, Cached::Yes)) return false;
        if (page.empty() || U(page[0]) == 0) {
            set_error(ERR_SHORT_REPLY);
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        // Another caller applied this page meanwhile: look again from where it left the tables.
        if (raw_words_.size() != offset) continue;
        for (std::size_t at = 0; at < kPageBytes && at < page.size(); at += 2) {
            if (!current_) current_.emplace();
            if (at + 1 >= page.size()) {
                set_error(ERR_ECHO_MISMATCH);
                return false;
            }
            const unsigned int word = (U(page[at]) << 8) | U(page[at + 1]);
            const unsigned int high = word >> 8;
            if (high == 0x00) break;
            if (high == 0x01) {
                descriptor_complete_ = true;
                group_stack_.clear();
                return true;
            }
            raw_words_.push_back(word);
            apply_word(word);
        }
        if (gestures_.size() > gesture) return true;
    }
}

void Feature6501Gestures::apply_word(unsigned int word) {
    GestureInfo& record = *current_;
    const unsigned int high = word >> 8, low = word & 0xFF, top = word >> 12;
    if (high == 0x02) {
        record.id_prefix = (record.id_prefix << 8) | low;
        return;
    }
    if (high == 0x03) {
        record.aux_value = (record.aux_value << 8) | low;
        return;
    }
    if (high == 0x04) {
        process_group_field(low);
        return;
    }
    if (high <= 0x0F) return;
    const std::uint32_t size = (word >> 8) & 0x0F;
    if (top == 6 || top == 7) {
        const std::uint32_t id = (record.id_prefix << 12) | (word & 0x0FFF);
        record.id_prefix = 0;
        record.tasks.push_back({top == 7, top == 6, id});
        return;
    }
    const std::uint32_t id = (record.id_prefix << 8) | low;
    record.id_prefix = 0;
    if (top == 2 || top == 3) {
        param_sizes_.push_back(size);
        record.params.push_back({id, size, std::uint32_t(param_sizes_.size() - 1), top == 3});
        return;
    }
    if (top == 4) {
        spec_sizes_.push_back(size);
        record.specs.push_back({id, size, std::uint32_t(spec_sizes_.size() - 1)});
        return;
    }
    // T = 1, 5 or 8 to 15: a gesture.
    record.gesture_id = id;
    record.can_enable = (word >> 8) & 1;
    record.can_divert = (word >> 9) & 1;
    record.flag_bit10 = (word >> 10) & 1;
    record.flag_bit11 = (word >> 11) & 1;
    record.flag_bit12 = (word >> 12) & 1;
    record.flag_bit13 = (word >> 13) & 1;
    record.kind = report_kind(id);
    const auto index = static_cast<unsigned int>(gestures_.size());
    if (record.can_enable) {
        record.enable_index = static_cast<std::uint32_t>(enable_list_.size());
        enable_list_.push_back(index);
    }
    if (record.can_divert) {
        record.divert_index = static_cast<std::uint32_t>(divert_list_.size());
        divert_list_.push_back(index);
    }
    save_gesture();
}

void Feature6501Gestures::process_group_field(unsigned int operation) {
    GestureInfo& level0 = group_stack_.front();
    switch (operation) {
        case 0:
            copy_modifiers(&level0, &*current_);
            break;
        case 1:
            clear_modifiers(&level0);
            break;
        case 2:
            group_stack_.push_back(*current_);
            break;
        case 3:
            if (group_stack_.size() >= 2) group_stack_.pop_back();
            break;
        default:
            break;
    }
    current_.reset();
}

void Feature6501Gestures::save_gesture() {
    GestureInfo saved = *current_;
    clear_modifiers(&saved);
    for (const auto& level : group_stack_) copy_modifiers(&saved, &level);
    copy_modifiers(&saved, &*current_);
    gestures_.push_back(std::move(saved));
    current_.reset();
}

void Feature6501Gestures::copy_modifiers(GestureInfo* to, const GestureInfo* from) {
    to->specs.insert(to->specs.end(), from->specs.begin(), from->specs.end());
    to->params.insert(to->params.end(), from->params.begin(), from->params.end());
    to->tasks.insert(to->tasks.end(), from->tasks.begin(), from->tasks.end());
}

void Feature6501Gestures::clear_modifiers(GestureInfo* info) {
    info->specs.clear();
    info->params.clear();
    info->tasks.clear();
}

bool Feature6501Gestures::GetRawDescriptor(unsigned int index, unsigned int* word) {
    for (;;) {
        std::size_t count;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (index < raw_words_.size()) {
                if (word) *word = raw_words_[index];
                return true;
            }
            if (descriptor_complete_) {
                set_error(ERR_GESTURE_DESCRIPTOR);
                return false;
            }
            count = gestures_.size();
        }
        if (!read_descriptor(static_cast<unsigned int>(count))) return false;
    }
}

bool Feature6501Gestures::GetGestureInfo(unsigned int gesture, GestureInfo* info) {
    if (!read_descriptor(gesture)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (gesture >= gestures_.size()) {
        set_error(ERR_GESTURE_DESCRIPTOR);
        return false;
    }
    if (info) *info = gestures_[gesture];
    return true;
}

// ---- groups -----------------------------------------------------------------------------------------

bool Feature6501Gestures::validate_group(unsigned int group) {
    std::lock_guard<std::mutex> guard(lock_);
    if (group != 0 && groups_.count(static_cast<int>(group))) return true;
    set_error(ERR_GESTURE_GROUP);
    return false;
}

unsigned int Feature6501Gestures::GroupOpen() {
    std::lock_guard<std::mutex> guard(lock_);
    ++group_counter_;
    groups_[group_counter_] = Group{};
    return static_cast<unsigned int>(group_counter_);
}

bool Feature6501Gestures::forEachInGroup(unsigned int group, const std::vector<int>& indexes,
                                         const std::function<bool(unsigned int)>& op) {
    if (!validate_group(group)) return false;
    for (int index : indexes)
        if (!op(static_cast<unsigned int>(index))) return false;
    return true;
}

bool Feature6501Gestures::GroupIsEnabled(unsigned int group, std::vector<int> gestures) {
    return forEachInGroup(group, gestures, [&](unsigned int g) { return IsEnabled(g, nullptr, group); });
}

bool Feature6501Gestures::GroupIsDiverted(unsigned int group, std::vector<int> gestures) {
    return forEachInGroup(group, gestures, [&](unsigned int g) { return IsDiverted(g, nullptr, group); });
}

bool Feature6501Gestures::GroupGetSpec(unsigned int group, std::vector<int> indexes) {
    return forEachInGroup(group, indexes, [&](unsigned int i) { return GetSpec(i, nullptr, group); });
}

bool Feature6501Gestures::GroupParamDefault(unsigned int group, std::vector<int> indexes) {
    return forEachInGroup(group, indexes, [&](unsigned int i) { return ParamDefault(i, nullptr, group); });
}

bool Feature6501Gestures::GroupGetParam(unsigned int group, std::vector<int> indexes) {
    return forEachInGroup(group, indexes, [&](unsigned int i) { return GetParam(i, nullptr, group); });
}

bool Feature6501Gestures::closeStage(unsigned int group, std::set<unsigned int> Group::*changes,
                                     const std::function<bool(unsigned int)>& write) {
    std::set<unsigned int> todo;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = groups_.find(static_cast<int>(group));
        if (it == groups_.end()) {
            set_error(ERR_GESTURE_GROUP);
            return false;
        }
        todo = it->second.*changes;
    }
    for (unsigned int item : todo)
        if (!write(item)) return false;
    // Emptied only once every write went through, so that closing again repeats this stage.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = groups_.find(static_cast<int>(group));
    if (it != groups_.end()) {
        for (unsigned int item : todo) (it->second.*changes).erase(item);
    }
    return true;
}

bool Feature6501Gestures::GroupClose(unsigned int group) {
    if (!validate_group(group)) return false;
    // The value to write for an item, as the group holds it when the stage runs.
    auto valueOf = [this, group](auto Group::*values, unsigned int item) {
        std::lock_guard<std::mutex> guard(lock_);
        return (groups_[static_cast<int>(group)].*values)[item];
    };
    if (!closeStage(group, &Group::enable_changes,
                    [&](unsigned int g) { return EnableNow(g, valueOf(&Group::enable_values, g)); }))
        return false;
    if (!closeStage(group, &Group::widths_to_load,
                    [&](unsigned int g) { return GetDivertFieldWidths(g, 0); }))
        return false;
    if (!closeStage(group, &Group::divert_changes,
                    [&](unsigned int g) { return DivertNow(g, valueOf(&Group::divert_values, g)); }))
        return false;
    if (!closeStage(group, &Group::param_changes,
                    [&](unsigned int i) { return SetParamNow(i, valueOf(&Group::param_values, i)); }))
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    groups_.erase(static_cast<int>(group));
    return true;
}

// ---- enable and divert bits -------------------------------------------------------------------------

bool Feature6501Gestures::gestureBit(unsigned int gesture, const BitKind& kind, unsigned int* bit) {
    if (!read_descriptor(gesture)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (gesture >= gestures_.size()) {
        set_error(ERR_GESTURE_DESCRIPTOR);
        return false;
    }
    const GestureInfo& info = gestures_[gesture];
    if (!(kind.divert ? info.can_divert : info.can_enable)) {
        set_error(ERR_GESTURE_PARAMETER);
        return false;
    }
    *bit = kind.divert ? info.divert_index : info.enable_index;
    return true;
}

bool Feature6501Gestures::isSet(unsigned int gesture, bool* value, unsigned int group, const BitKind& kind) {
    unsigned int bit = 0;
    if (!gestureBit(gesture, kind, &bit)) return false;
    if (group != 0 && !validate_group(group)) return false;
    if (kind.divert && !GetDivertFieldWidths(gesture, group)) return false;
    auto values = kind.divert ? &Group::divert_values : &Group::enable_values;
    if (group != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = groups_.find(static_cast<int>(group));
        if (it != groups_.end()) {
            auto found = (it->second.*values).find(gesture);
            if (found != (it->second.*values).end()) {
                if (value) *value = found->second;
                return true;
            }
        }
    }
    const Byte mask = B(1u << (bit & 7));
    std::vector<Byte> reply;
    if (!reply::query(*this, kind.readFunction, {B(bit >> 3), B(1), mask}, Cached::No, 1, reply))
        return false;
    const bool state = (U(reply[0]) & U(mask)) != 0;
    if (group != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = groups_.find(static_cast<int>(group));
        if (it != groups_.end()) (it->second.*values)[gesture] = state;
    }
    if (value) *value = state;
    return true;
}

bool Feature6501Gestures::setNow(unsigned int gesture, bool on, const BitKind& kind) {
    unsigned int bit = 0;
    if (!gestureBit(gesture, kind, &bit)) return false;
    if (!set_configured()) return false;
    if (kind.divert && !GetDivertFieldWidths(gesture, 0)) return false;
    std::vector<Byte> reply;
    const unsigned int shift = bit & 7;
    return sendFeatureCommand(kind.writeFunction,
                              {B(bit >> 3), B(1), B(1u << shift), B(unsigned(on ? 1 : 0) << shift)}, reply,
                              Cached::No);
}

bool Feature6501Gestures::setInGroup(unsigned int gesture, bool on, unsigned int group, const BitKind& kind) {
    if (!validate_group(group)) return false;
    if (kind.divert && !GetDivertFieldWidths(gesture, group)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = groups_.find(static_cast<int>(group));
    if (it == groups_.end()) {
        set_error(ERR_GESTURE_GROUP);
        return false;
    }
    Group& g = it->second;
    (kind.divert ? g.divert_values : g.enable_values)[gesture] = on;
    (kind.divert ? g.divert_changes : g.enable_changes).insert(gesture);
    return true;
}

bool Feature6501Gestures::IsEnabled(unsigned int gesture, bool* enabled, unsigned int group) {
    return isSet(gesture, enabled, group, kEnableBits);
}

bool Feature6501Gestures::Enable(unsigned int gesture, bool on, unsigned int group) {
    return group == 0 ? EnableNow(gesture, on) : setInGroup(gesture, on, group, kEnableBits);
}

bool Feature6501Gestures::EnableNow(unsigned int gesture, bool on) {
    return setNow(gesture, on, kEnableBits);
}

bool Feature6501Gestures::IsDiverted(unsigned int gesture, bool* diverted, unsigned int group) {
    return isSet(gesture, diverted, group, kDivertBits);
}

bool Feature6501Gestures::Divert(unsigned int gesture, bool on, unsigned int group) {
    return group == 0 ? DivertNow(gesture, on) : setInGroup(gesture, on, group, kDivertBits);
}

bool Feature6501Gestures::DivertNow(unsigned int gesture, bool on) {
    return setNow(gesture, on, kDivertBits);
}

bool Feature6501Gestures::GetDivertFieldWidths(unsigned int gesture, unsigned int group) {
    if (group != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = groups_.find(static_cast<int>(group));
        if (it == groups_.end()) {
            set_error(ERR_GESTURE_GROUP);
            return false;
        }
        it->second.widths_to_load.insert(gesture);
        return true;
    }
    // A gesture named in a group is tested only when the group closes.
    if (!read_descriptor(gesture)) return false;
    std::vector<SpecInfo> specs;
    bool readSelector = false, readWidths = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (gesture >= gestures_.size()) {
            set_error(ERR_GESTURE_DESCRIPTOR);
            return false;
        }
        GestureInfo& info = gestures_[gesture];
        specs = info.specs;
        // Each is tried once: a failed read is not repeated.
        readSelector = !selector_width_read_;
        selector_width_read_ = true;
        readWidths = !info.widths_loaded;
        info.widths_loaded = true;
    }
    if (readSelector) {
        auto spec = std::find_if(specs.begin(), specs.end(), [](const SpecInfo& s) { return s.id == 1; });
        if (spec != specs.end()) {
            std::vector<Byte> value;
            if (!GetSpec(spec->index, &value, 0)) return false;
            std::lock_guard<std::mutex> guard(lock_);
            selector_width_ = value.empty() ? 0 : U(value[0]);
        }
    }
    if (!readWidths) return true;
    for (const auto& spec : specs) {
        if (spec.id != 2 && spec.id != 3) continue;
        std::vector<Byte> value;
        if (!GetSpec(spec.index, &value, 0)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        GestureInfo& info = gestures_[gesture];
        if (spec.id == 2) {
            info.field_widths = value;
        } else if (value.size() >= 2) {
            info.count_flag = reply::be16(value, 0);
        }
    }
    return true;
}

// ---- gesture attributes and parameters ------------------------------------------------------------------

bool Feature6501Gestures::readValue(unsigned int index, std::vector<Byte>* value, unsigned int group,
                                    int function) {
    const bool spec = function == 5;
    std::uint32_t size = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto& sizes = spec ? spec_sizes_ : param_sizes_;
        if (index >= sizes.size()) {
            set_error(ERR_GESTURE_PARAMETER);
            return false;
        }
        size = sizes[index];
    }
    if (group != 0 && !validate_group(group)) return false;
    // Reads are answered from the group; a parameter only when the group set it.
    auto cache = function == 5   ? &Group::spec_cache
                 : function == 6 ? &Group::default_cache
                                 : &Group::param_values;
    if (group != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = groups_.find(static_cast<int>(group));
        if (it != groups_.end()) {
            auto found = (it->second.*cache).find(index);
            if (found != (it->second.*cache).end()) {
                if (value) *value = found->second;
                return true;
            }
        }
    }
    std::vector<Byte> reply;
    if (!sendFeatureCommand(function, {B(index), B(0xFF)}, reply, function == 7 ? Cached::No : Cached::Yes))
        return false;
    reply = sized(std::move(reply), size);
    if (group != 0 && function != 7) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = groups_.find(static_cast<int>(group));
        if (it != groups_.end()) (it->second.*cache)[index] = reply;
    }
    if (value) *value = std::move(reply);
    return true;
}

bool Feature6501Gestures::GetSpec(unsigned int index, std::vector<Byte>* value, unsigned int group) {
    return readValue(index, value, group, 5);
}

bool Feature6501Gestures::ParamDefault(unsigned int index, std::vector<Byte>* value, unsigned int group) {
    return readValue(index, value, group, 6);
}

bool Feature6501Gestures::GetParam(unsigned int index, std::vector<Byte>* value, unsigned int group) {
    return readValue(index, value, group, 7);
}

bool Feature6501Gestures::SetParam(unsigned int index, std::vector<Byte> value, unsigned int group) {
    if (group == 0) return SetParamNow(index, std::move(value));
    std::lock_guard<std::mutex> guard(lock_);
    auto it = groups_.find(static_cast<int>(group));
    if (it == groups_.end()) {
        set_error(ERR_GESTURE_GROUP);
        return false;
    }
    it->second.param_values[index] = std::move(value);
    it->second.param_changes.insert(index);
    return true;
}

bool Feature6501Gestures::SetParamNow(unsigned int index, std::vector<Byte> value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (index >= param_sizes_.size()) {
            set_error(ERR_GESTURE_PARAMETER);
            return false;
        }
        if (value.size() != param_sizes_[index]) {
            set_error(ERR_GESTURE_SIZE);
            return false;
        }
    }
    if (!set_configured()) return false;
    std::vector<Byte> params{B(index)};
    params.insert(params.end(), value.begin(), value.end());
    params.push_back(B(0xFF));
    std::vector<Byte> reply;
    return sendFeatureCommand(8, params, reply, Cached::No);
}

// ---- notifications ----------------------------------------------------------------------------------

int Feature6501Gestures::decode_field(const std::vector<Byte>& data, unsigned int& position,
                                      unsigned int width, bool is_signed) {
    auto bit = [&data](unsigned int at) -> unsigned {
        const std::size_t byte = at / 8;
        return byte < data.size() ? (U(data[byte]) >> (7 - at % 8)) & 1u : 0u;
    };
    std::uint64_t value = 0;
    if (width > 0) {
        for (unsigned int i = 0; i < width; ++i) value = (value << 1) | bit(position++);
        if (is_signed && width < 64 && ((value >> (width - 1)) & 1u)) value |= ~std::uint64_t{0} << width;
        return static_cast<int>(static_cast<std::int64_t>(value));
    }
    // Groups of four bits, lowest three value bits first; the first bit of a group says another follows.
    unsigned int shift = 0;
    for (;;) {
        const unsigned group =
            (bit(position) << 3) | (bit(position + 1) << 2) | (bit(position + 2) << 1) | bit(position + 3);
        position += 4;
        if (shift < 64) value |= std::uint64_t(group & 7u) << shift;
        shift += 3;
        // Bits past the data read as 0, so a number always ends.
        if (!(group & 8u)) break;
    }
    if (is_signed) value = (value >> 1) ^ (~(value & 1) + 1);
    return static_cast<int>(static_cast<std::int64_t>(value));
}

unsigned int Feature6501Gestures::width_of_field(const GestureInfo* info, std::size_t field) {
    const auto& widths = info->field_widths;
    if (widths.empty()) return 0;
    return U(field < widths.size() ? widths[field] : widths.back());
}

std::optional<Feature6501Gestures::Event> Feature6501Gestures::SendReport(unsigned int type,
                                                                          const std::vector<Byte>& data) {
    if (!selector_width_read_) return std::nullopt;
    unsigned int pos = 0;
    const int selector = decode_field(data, pos, selector_width_, true);
    if (selector < 0 || static_cast<std::size_t>(selector) >= divert_list_.size()) return std::nullopt;
    const unsigned int index = divert_list_[static_cast<std::size_t>(selector)];
    const GestureInfo& info = gestures_[index];
    const auto id = GestureId(info.gesture_id);
    const auto kind = info.kind;
    auto w = [&info](std::size_t field) { return width_of_field(&info, field); };
    auto sfield = [&](std::size_t field) { return decode_field(data, pos, w(field), true); };

    int n = 1;
    bool counted = false;
    if ((kind == 3 && type != 1) || kind == 4 || kind == 5 || kind == 6) {
        if (info.count_flag != 0) {
            n = decode_field(data, pos, w(0), false);
            counted = true;
        }
    }
    const auto et = EventType(type);
    switch (kind) {
        case 2: {
            const int x = decode_field(data, pos, w(0), false);
            const int y = decode_field(data, pos, w(1), false);
            return Event{[=](GestureReport* s) { s->OnGestureTriggerXY(index, id, et, x, y); },
                         "Feature6501Gestures::GestureReport::OnGestureTriggerXY"};
        }
        case 3: {
            const int a = sfield(0), b = sfield(1), c = sfield(2), d = sfield(3);
            if (type == 1)
                return Event{
                    [=](GestureReport* s) { s->OnGestureFingerStart(index, id, EventType(1), a, b, c, d); },
                    "Feature6501Gestures::GestureReport::OnGestureFingerStart"};
            return Event{[=](GestureReport* s) { s->OnGestureFingerProgress(index, id, et, n, a, b, c, d); },
                         "Feature6501Gestures::GestureReport::OnGestureFingerProgress"};
        }
        case 4:
        case 5:
        case 6: {
            const std::size_t k = counted ? 1 : 0;
            const int a = sfield(k), b = sfield(k + 1);
            const int v2 = kind == 4 ? b : 0, v3 = kind == 5 ? b : 0, v4 = kind == 6 ? b : 0;
            return Event{[=](GestureReport* s) { s->OnGestureDxDy(index, id, et, n, a, v2, v3, v4); },
                         "Feature6501Gestures::GestureReport::OnGestureDxDy"};
        }
        default:
            return Event{[=](GestureReport* s) { s->OnGestureUnknown(index, id, et, data); },
                         "Feature6501Gestures::GestureReport::OnGestureUnknown"};
    }
}

void Feature6501Gestures::produceAll(const std::vector<Event>& events) {
    for (const auto& e : events) Producer<GestureReport>::produce(e.call, e.name);
}

void Feature6501Gestures::onFeatureReport(int, const std::vector<Byte>& payload) {
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::size_t p = 0;
        while (p < payload.size()) {
            const unsigned header = U(payload[p]);
            const std::size_t count = header & 0x0F;
            if (header == 0 || count == 0 || p + 1 + count > payload.size()) break;
            const std::vector<Byte> data(payload.begin() + long(p + 1),
                                         payload.begin() + long(p + 1 + count));
            if (auto e = SendReport(header >> 4, data)) events.push_back(std::move(*e));
            // The device leaves as many bytes again after each entry's data.
            p += 1 + 2 * count;
        }
    }
    produceAll(events);
}

void Feature6501Gestures::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                               const std::vector<Byte>& payload) {
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if ((function == 2 || function == 4) && payload.size() >= 4 && U(payload[1]) != 0) {
            const bool divert = function == 4;
            const auto& list = divert ? divert_list_ : enable_list_;
            const std::size_t first = std::size_t(U(payload[0])) * 8;
            const std::size_t pairs = std::min<std::size_t>(U(payload[1]), (payload.size() - 2) / 2);
            for (std::size_t k = 0; k < pairs; ++k) {
                const unsigned mask = U(payload[2 + 2 * k]), value = U(payload[3 + 2 * k]);
                for (unsigned i = 0; i < 8; ++i) {
                    if (!((mask >> i) & 1u)) continue;
                    const std::size_t bit = first + 8 * k + i;
                    if (bit >= list.size()) continue;
                    const unsigned gesture = list[bit];
                    const bool state = (value >> i) & 1u;
                    if (divert)
                        events.push_back(
                            {[=](GestureReport* s) { s->OnGestureDiverted(swid, gesture, state); },
                             "Feature6501Gestures::GestureReport::OnGestureDiverted"});
                    else
                        events.push_back(
                            {[=](GestureReport* s) { s->OnGestureEnabled(swid, gesture, state); },
                             "Feature6501Gestures::GestureReport::OnGestureEnabled"});
                }
            }
        } else if (function == 8) {
            std::size_t p = 0;
            while (p < payload.size()) {
                const unsigned index = U(payload[p]);
                if (index == 0xFF || index >= param_sizes_.size()) break;
                const std::size_t size = param_sizes_[index];
                if (p + 1 + size > payload.size()) break;
                std::vector<Byte> value(payload.begin() + long(p + 1), payload.begin() + long(p + 1 + size));
                events.push_back({[=](GestureReport* s) { s->OnParamChange(swid, index, value); },
                                  "Feature6501Gestures::GestureReport::OnParamChange"});
                p += 1 + size;
            }
        }
    }
    produceAll(events);
}

DEVIO_FEATURE_UNIT(6501, Feature6501Gestures)

}  // namespace devio
