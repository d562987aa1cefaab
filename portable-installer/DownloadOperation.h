#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "portable-installer/PortablePackages.h"

class DownloadOperation;

// What hears how far a download has come.
class ProgressDelegate {
  public:
    virtual ~ProgressDelegate() = default;
    // On the download's own thread.
    virtual void progressChanged(DownloadOperation& operation) = 0;
};

// One package of the installing page: fetched with its signature, which must match before the
// package counts as downloaded.
class DownloadOperation {
  public:
    // The delegate is not owned and must outlive the operation's run.
    DownloadOperation(CustomDemaluRequest demaluRequest, ProgressDelegate* delegate);

    // Runs the download (on the caller's thread) until it ends or `abort` is set.
    void main(const std::atomic<bool>& abort);

    const CustomDemaluRequest& demaluRequest() const { return demaluRequest_; }
    double fractionCompleted() const { return fractionCompleted_.load(); }
    // Why the download failed; none after a successful one (read once main has returned).
    const std::optional<std::string>& error() const { return error_; }

  private:
    CustomDemaluRequest demaluRequest_;
    ProgressDelegate* delegate_;
    std::atomic<double> fractionCompleted_{0};
    std::optional<std::string> error_;
};
