#include "portable-installer/DownloadOperation.h"

DownloadOperation::DownloadOperation(CustomDemaluRequest demaluRequest, ProgressDelegate* delegate)
    : demaluRequest_(std::move(demaluRequest)), delegate_(delegate) {}

void DownloadOperation::main(const std::atomic<bool>& abort) {
    std::string failure;
    const bool ok = downloadVerifiedPackage(demaluRequest_, abort, [this](double fraction) {
        fractionCompleted_ = fraction;
        if (delegate_) delegate_->progressChanged(*this);
    }, failure);
    if (!ok) error_ = failure.empty() ? "the download failed" : failure;
}
