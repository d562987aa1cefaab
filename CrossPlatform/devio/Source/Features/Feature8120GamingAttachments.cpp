#include "Features/Feature8120GamingAttachments.h"

#include <algorithm>

#include "Features/FeatureUnit.h"

namespace devio {

Feature8120GamingAttachments::Feature8120GamingAttachments(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::vector<IFeature8120GamingAttachments::AttachmentId> Feature8120GamingAttachments::decode_list(
    const std::vector<Byte>& payload) {
    if (payload.empty()) {
        set_error(ERR_SHORT_REPLY);
        return {};
    }
    const std::size_t count = U(payload[0]);
    if (count > payload.size() - 1) {
        set_error(ERR_SHORT_REPLY);
        return {};
    }
    std::vector<AttachmentId> ids;
    for (std::size_t i = 1; i <= count; ++i) {
        const AttachmentId id = U(payload[i]);
        if (!isValidAttachmentId(id)) {
            set_error(ERR_INVALID_ARGUMENT);
            return {};
        }
        ids.push_back(id);
    }
    return ids;
}

std::vector<IFeature8120GamingAttachments::AttachmentId> Feature8120GamingAttachments::list(int function) {
    std::vector<Byte> p;
    if (!sendFeatureCommand(function, {}, p, Cached::No)) return {};
    return decode_list(p);
}

std::vector<IFeature8120GamingAttachments::AttachmentId>
Feature8120GamingAttachments::supportedAttachments() {
    return list(0);
}

std::vector<IFeature8120GamingAttachments::AttachmentId> Feature8120GamingAttachments::currentAttachments() {
    return list(1);
}

bool Feature8120GamingAttachments::subscribe(const std::vector<AttachmentId>& ids) {
    if (!std::all_of(ids.begin(), ids.end(), isValidAttachmentId)) return false;
    std::vector<Byte> params{B(static_cast<unsigned>(ids.size()))};
    for (AttachmentId id : ids) params.push_back(B(id));
    std::vector<Byte> p;
    return sendFeatureCommand(2, params, p, Cached::No);
}

void Feature8120GamingAttachments::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.empty()) return;
    const auto ids = decode_list(payload);
    Producer<Report>::produce([ids](Report* s) { s->onAttachmentChanged(ids); },
                              "Feature8120GamingAttachments::Report::onAttachmentChanged");
}

DEVIO_FEATURE_UNIT(8120, Feature8120GamingAttachments)

}  // namespace devio
