#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "Events.h"
#include "IDevice.h"
#include "IFeature.h"

namespace devio {

// Byte i of a report or payload as a number; a byte past the end reads as 0.
inline unsigned byte_at(const std::vector<Byte>& v, std::size_t i) {
    return i < v.size() ? U(v[i]) : 0u;
}

// Base of every feature class: identity, command framing, notification hand-off and the
// feature's share in the device's configuration bookkeeping.
class Feature : public IFeature,
                public Producer<IFeature::FeatureReport>,
                public std::enable_shared_from_this<Feature> {
  public:
    Feature(int id, Byte index, std::weak_ptr<IDevice> device);
    ~Feature() override = default;

    int id() override { return id_; }
    bool sendFeatureCommand(int function, const std::vector<Byte>& params, std::vector<Byte>& reply,
                            Cached cached) override;
    bool sendFeatureCommandWithMatch(int function, const std::vector<Byte>& params, std::vector<Byte>& reply,
                                     Cached cached, const std::vector<unsigned int>& match) override;
    bool sendFeatureCommand(int function, const std::vector<Byte>& params) override;
    bool configured() override { return configured_.load(); }
    bool pending() override { return pending_.load(); }
    std::shared_ptr<IDevice> device() override { return device_.lock(); }
    bool obsolete() override { return obsolete_; }
    bool sw_hidden() override { return swHidden_; }
    bool eng_hidden() override { return engHidden_; }
    unsigned int feature_index() override { return index_; }
    unsigned int version() override { return version_; }
    std::shared_ptr<IFeature> as_ifeature() override;

    // Replays settings stored while the device was away; the base has none.
    virtual bool process_pending_changes(bool flag);
    // Hooks for a notification of this feature and for a reply that belongs to another program.
    virtual void onFeatureReport(int function, const std::vector<Byte>& payload);
    virtual void onUnexpectedResponse(unsigned int function, unsigned int swid,
                                      const std::vector<Byte>& payload);

    void processFeatureReport(int function, const std::vector<Byte>& payload);
    void processUnexpectedResponse(unsigned int function, unsigned int swid,
                                   const std::vector<Byte>& payload);
    bool set_configured();
    bool set_pending();
    void clear_configured() { configured_ = false; }
    bool process_pending_changes_base(bool flag);

    // Flags and version from the feature table, written by the device right after creation.
    void set_table_entry(bool obsolete, bool swHidden, bool engHidden, unsigned int version);

    static std::shared_ptr<Feature> create_feature(int id, Byte index, std::weak_ptr<IDevice> device);

    using Creator = std::shared_ptr<Feature> (*)(Byte index, std::weak_ptr<IDevice> device);

    // Registry of feature classes by feature id, filled by each feature unit at start-up.
    class FeatureFactory {
      public:
        static FeatureFactory& instance();
        // The first registration of an id wins; later ones are ignored.
        void register_feature(int id, Creator creator);
        std::shared_ptr<Feature> create(int id, int index, std::weak_ptr<IDevice> device);
        // The ids of every registered class, ascending.
        std::vector<int> ids() const;

      private:
        std::map<int, Creator> creators_;
    };

  protected:
    // A query whose answer is payload byte 0; an empty payload fails with errcode 2.
    bool queryFirstByte(int function, const std::vector<Byte>& params, Cached cached, unsigned int* value);
    // Frames a command for this feature: short report up to 7 bytes, long report above.
    std::vector<Byte> frame(int function, const std::vector<Byte>& params, int swid) const;

  private:
    bool sendFramed(int function, const std::vector<Byte>& params, std::vector<Byte>& reply, Cached cached,
                    const std::vector<unsigned int>& match);

    bool obsolete_ = false;
    bool swHidden_ = false;
    bool engHidden_ = false;
    unsigned int version_ = 0;
    const int id_;
    const unsigned int index_;
    const std::weak_ptr<IDevice> device_;
    // Touched by setters on any thread and by the device's connection handling on the run loop.
    std::atomic<bool> configured_{false};
    std::atomic<bool> pending_{false};
    std::atomic<bool> replaying_{false};
};

// Registers a feature class when its unit is loaded.
#define DEVIO_REGISTER_FEATURE(ID, CLASS)                                                                  \
    namespace {                                                                                            \
    [[maybe_unused]] const bool registered_##CLASS =                                                       \
        (::devio::Feature::FeatureFactory::instance().register_feature(ID, &CLASS::create_feature), true); \
    }

}  // namespace devio
