// The updater tool's command line: the arguments (the input split at zero bytes) read into a
// request, and everything the request derives from them: validity, server names, local paths and
// the installer exit-code sets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Mac/VornMgrUpdater/CommandLineParser.h"
#include "Mac/VornMgrUpdater/DemaluRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());

    demalu::RequestInfo info;
    updater::option::CommandLineStream stream(static_cast<int>(argv.size()), argv.data());
    updater::option::deserialize(stream, info, updater::CommandLineParser());

    const demalu::DemaluRequest request(info);
    request.isValid();
    request.invalidReason();
    request.createDownloadLocation();
    request.createQueryStringParameters();
    request.createTargetFileName();
    request.createTargetPath();
    request.createCopyPath();
    demalu::DemaluRequest::defaultRecordFolder(info);
    const auto& sets = request.getRequestInfo();
    for (const std::int64_t code : {0LL, 1LL, -1LL, 255LL, 1LL << 40, -(1LL << 62)}) {
        sets.success.EvaluateResultCode(code);
        sets.cancel.EvaluateResultCode(code);
        sets.failure.EvaluateResultCode(code);
    }
    return 0;
}
