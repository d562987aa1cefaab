#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "Feature.h"
#include "Features/IFeature6501Gestures.h"

namespace devio {

// The descriptor is read lazily, page by page, only as far as the gesture an operation asks for. The
// tables it fills are read by notification decoding on the device's reader thread, so every piece of
// state sits under one lock; the lock is never held while a command waits for its answer (the reply
// arrives on that same reader thread) nor while an event is produced.
class Feature6501Gestures : public Feature,
                            public IFeature6501Gestures,
                            public Producer<IFeature6501Gestures::GestureReport> {
  public:
    // One open group: values read into it and changes waiting for its close.
    struct Group {
        std::map<unsigned int, bool> enable_values;
        std::set<unsigned int> enable_changes;
        std::map<unsigned int, bool> divert_values;
        std::set<unsigned int> widths_to_load;
        std::set<unsigned int> divert_changes;
        std::map<unsigned int, std::vector<Byte>> spec_cache;
        std::map<unsigned int, std::vector<Byte>> default_cache;
        std::map<unsigned int, std::vector<Byte>> param_values;
        std::set<unsigned int> param_changes;
    };

    Feature6501Gestures(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;

    bool GetRawDescriptor(unsigned int index, unsigned int* word) override;
    bool GetGestureInfo(unsigned int gesture, GestureInfo* info) override;
    bool IsEnabled(unsigned int gesture, bool* enabled, unsigned int group) override;
    bool Enable(unsigned int gesture, bool on, unsigned int group) override;
    bool IsDiverted(unsigned int gesture, bool* diverted, unsigned int group) override;
    bool Divert(unsigned int gesture, bool on, unsigned int group) override;
    bool GetSpec(unsigned int index, std::vector<Byte>* value, unsigned int group) override;
    bool ParamDefault(unsigned int index, std::vector<Byte>* value, unsigned int group) override;
    bool GetParam(unsigned int index, std::vector<Byte>* value, unsigned int group) override;
    bool SetParam(unsigned int index, std::vector<Byte> value, unsigned int group) override;
    unsigned int GroupOpen() override;
    bool GroupIsEnabled(unsigned int group, std::vector<int> gestures) override;
    bool GroupIsDiverted(unsigned int group, std::vector<int> gestures) override;
    bool GroupGetSpec(unsigned int group, std::vector<int> indexes) override;
    bool GroupParamDefault(unsigned int group, std::vector<int> indexes) override;
    bool GroupGetParam(unsigned int group, std::vector<int> indexes) override;
    bool GroupClose(unsigned int group) override;

    // Immediate writes, used when no group is given and by the close of a group.
    bool EnableNow(unsigned int gesture, bool on);
    bool DivertNow(unsigned int gesture, bool on);
    bool SetParamNow(unsigned int index, std::vector<Byte> value);

    // Report kind of a gesture id (7 for ids the table does not list).
    static std::uint32_t report_kind(std::uint32_t gestureId);
    // One notification field at a bit position; width 0 is a variable-length number.
    static int decode_field(const std::vector<Byte>& data, unsigned int& position, unsigned int width,
                            bool is_signed);

  private:
    // An event decoded under the lock and produced after it is released.
    struct Event {
        std::function<void(GestureReport*)> call;
        const char* name;
    };
    // Which of the two bit sets an operation works on.
    struct BitKind {
        bool divert;
        int readFunction, writeFunction;
    };
    static const BitKind kEnableBits;
    static const BitKind kDivertBits;

    bool read_descriptor(unsigned int gesture);
    void apply_word(unsigned int word);
    void process_group_field(unsigned int operation);
    void save_gesture();
    static void copy_modifiers(GestureInfo* to, const GestureInfo* from);
    static void clear_modifiers(GestureInfo* info);
    bool validate_group(unsigned int group);
    bool GetDivertFieldWidths(unsigned int gesture, unsigned int group);
    static unsigned int width_of_field(const GestureInfo* info, std::size_t field);
    std::optional<Event> SendReport(unsigned int type, const std::vector<Byte>& data);

    // The gesture's bit number for an enable or divert operation, after the descriptor checks.
    bool gestureBit(unsigned int gesture, const BitKind& kind, unsigned int* bit);
    bool isSet(unsigned int gesture, bool* value, unsigned int group, const BitKind& kind);
    bool setNow(unsigned int gesture, bool on, const BitKind& kind);
    bool setInGroup(unsigned int gesture, bool on, unsigned int group, const BitKind& kind);
    // Reads a gesture attribute (function 5), a default (6) or a parameter (7) by feature-wide index.
    bool readValue(unsigned int index, std::vector<Byte>* value, unsigned int group, int function);
    // Calls one operation for every index with no output, for the values to land in the group.
    bool forEachInGroup(unsigned int group, const std::vector<int>& indexes,
                        const std::function<bool(unsigned int)>& op);
    // Runs the writes of one stage of a close, then empties that stage's set.
    bool closeStage(unsigned int group, std::set<unsigned int> Group::*changes,
                    const std::function<bool(unsigned int)>& write);
    void produceAll(const std::vector<Event>& events);

    std::mutex lock_;
    std::vector<unsigned int> raw_words_;
    std::optional<GestureInfo> current_;
    std::vector<GestureInfo> group_stack_;
    std::vector<GestureInfo> gestures_;
    bool descriptor_complete_ = false;
    std::vector<std::uint32_t> spec_sizes_;
    std::vector<std::uint32_t> param_sizes_;
    std::vector<unsigned int> enable_list_;
    std::vector<unsigned int> divert_list_;
    std::uint32_t selector_width_ = 0;
    bool selector_width_read_ = false;
    std::map<int, Group> groups_;
    int group_counter_ = 0;
};

}  // namespace devio
