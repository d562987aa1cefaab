// Feature table of Device: the root probe, single features through Root, the whole table through
// FeatureSet, lookups and forgetting.
#include "Device.h"

namespace devio {

namespace {
constexpr int kRootNotLoaded = 0;
constexpr int kNotKrn20 = 1;
constexpr int kRootLoaded = 2;
}  // namespace

std::shared_ptr<Feature> Device::get_feature_at_index(int index) {
    std::lock_guard<std::mutex> guard(featuresLock_);
    auto it = features_.find(index);
    return it == features_.end() ? nullptr : it->second;
}

void Device::set_feature_at_index(int index, std::shared_ptr<Feature> feature) {
    std::lock_guard<std::mutex> guard(featuresLock_);
    features_[index] = std::move(feature);
}

bool Device::tableEmpty() {
    std::lock_guard<std::mutex> guard(featuresLock_);
    return features_.empty();
}

bool Device::load_feature_root(bool retry) {
    if (retry) {
        rootState_ = kRootNotLoaded;
    } else {
        const int state = rootState_;
        if (state == kRootLoaded) return true;
        if (state == kNotKrn20) {
            set_error(ERR_NOT_KRN20);
            return false;
        }
    }
    auto self = shared_from_this();
    const bool cacheHadEntries = reply_cache_size() > 0;
    auto root = Feature::create_feature(IFeature0000Root::FEATURE_ID, B(0), self);
    if (!root) {
        set_error(ERR_GENERAL, 0, errtext::CANNOT_CREATE_ROOT);
        return false;
    }
    auto iroot = std::dynamic_pointer_cast<IFeature0000Root>(root->as_ifeature());
    if (!iroot) {
        set_error(ERR_GENERAL, 0, errtext::LOAD_FEATURE_ROOT_CAST);
        return false;
    }
    if (!iroot->TargetSw(nullptr, nullptr)) {
        // Protocol-1.0 error 1: the device does not know the request at all.
        if (errcode == ERR_KRN10_BASE + 1) {
            rootState_ = kNotKrn20;
            set_error(ERR_NOT_KRN20);
        }
        return false;
    }
    rootState_ = kRootLoaded;
    set_feature_at_index(0, root);
    verifyConnection_ = true;
    if (!load_fwinfo(cacheHadEntries)) return false;
    if (bus_type() == BusType::Receiver) subscribeWirelessStatus();
    return true;
}

void Device::subscribeWirelessStatus() {
    auto feature = feature_by_id(IFeature1D4BWirelessStatus::FEATURE_ID);
    if (!feature) return;
    if (!std::dynamic_pointer_cast<IFeature1D4BWirelessStatus>(feature)) {
        set_error(ERR_GENERAL, 0, errtext::CANNOT_CAST);
        return;
    }
    Subscriber<IFeature1D4BWirelessStatus::Report>::subscribe(feature, Delivery::Queued);
}

std::shared_ptr<Feature> Device::load_feature(int featureId, Cached cached) {
    if (!load_feature_root(false)) return nullptr;
    if (featureId == IFeature0000Root::FEATURE_ID) return get_feature_at_index(0);
    auto root = std::dynamic_pointer_cast<IFeature0000Root>(get_feature_at_index(0));
    if (!root) {
        set_error(ERR_GENERAL, 0, errtext::LOAD_FEATURE_CAST);
        return nullptr;
    }
    unsigned int index = 0, version = 0;
    bool obsolete = false, swHidden = false, engHidden = false;
    if (!root->GetFeature(static_cast<unsigned>(featureId), &index, &obsolete, &swHidden, &engHidden,
                          &version, cached))
        return nullptr;
    if (index == 0) {
        set_error(ERR_FEATURE_ABSENT);
        return nullptr;
    }
    auto feature = Feature::create_feature(featureId, B(index), shared_from_this());
    feature->set_table_entry(obsolete, swHidden, engHidden, version);
    set_feature_at_index(static_cast<int>(index), feature);
    return feature;
}

bool Device::load_features() {
    if (!load_feature_root(false)) return false;
    if (allFeaturesLoaded_) return true;
    auto any = feature_by_id(IFeature0001FeatureSet::FEATURE_ID);
    if (!any) return false;
    auto featureSet = std::dynamic_pointer_cast<IFeature0001FeatureSet>(any);
    if (!featureSet) {
        set_error(ERR_GENERAL, 0, errtext::CANNOT_CAST);
        return false;
    }
    unsigned int count = 0;
    if (!featureSet->GetCount(&count)) return false;
    // Index 1 is FeatureSet itself, found above.
    for (unsigned int index = 2; index <= count; ++index) {
        unsigned int id = 0, version = 0;
        bool engHidden = false, swHidden = false, obsolete = false;
        if (!featureSet->GetFeatureID(index, &id, &engHidden, &swHidden, &obsolete, &version)) return false;
        auto feature = Feature::create_feature(static_cast<int>(id), B(index), shared_from_this());
        feature->set_table_entry(obsolete, swHidden, engHidden, version);
        set_feature_at_index(static_cast<int>(index), feature);
    }
    allFeaturesLoaded_ = true;
    if (bus_type() == BusType::Receiver) subscribeWirelessStatus();
    return true;
}

std::shared_ptr<IFeature> Device::feature_by_id(int featureId) {
    std::shared_ptr<Feature> found;
    {
        std::lock_guard<std::mutex> guard(featuresLock_);
        for (const auto& [index, feature] : features_)
            if (feature && feature->id() == featureId) found = feature;
    }
    if (found) return found;
    if (allFeaturesLoaded_) {
        set_error(ERR_FEATURE_ABSENT);
        return nullptr;
    }
    return load_feature(featureId, Cached::Yes);
}

std::vector<std::shared_ptr<IFeature>> Device::features() {
    if (!load_features()) return {};
    std::vector<std::shared_ptr<IFeature>> list;
    {
        std::lock_guard<std::mutex> guard(featuresLock_);
        for (const auto& [index, feature] : features_)
            if (feature) list.push_back(feature);
    }
    if (list.empty()) clear_error();
    return list;
}

void Device::forget() {
    if (configured()) raiseConfigChange();  // before the configured list is dropped
    {
        std::lock_guard<std::mutex> guard(featuresLock_);
        auto root = features_.find(0);
        std::shared_ptr<Feature> kept = root == features_.end() ? nullptr : root->second;
        features_.clear();
        if (kept) features_[0] = kept;
    }
    rootState_ = kRootNotLoaded;
    allFeaturesLoaded_ = false;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        configuredFeatures_.clear();
        pendingFeatures_.clear();
    }
    std::lock_guard<std::mutex> guard(cacheLock_);
    replyCache_.clear();
}

}  // namespace devio
