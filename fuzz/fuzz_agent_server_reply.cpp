// Replies of the analytics server: any bytes as the body of an upload or phone-home answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzAgent.h"
#include "agent/EventQueue.h"
#include "agent/Upload.h"

namespace {
vaclient::Agent* g_agent = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_agent = &useFuzzAgent("reply");
    g_agent->upload().LoadRegistryParameters();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    g_agent->upload().processReply(body, (size & 1) != 0);
    const vaclient::Limits l = g_agent->upload().limits();
    // Whatever the server says, the limits stay usable: no wrapped interval, a queue of two at least.
    if (l.maxLineBuf < 2 || l.maxLastUploadSeconds == 0 || l.maxLastUploadSeconds > (1ull << 63)) std::abort();
    g_agent->queue().checkQueue(1);
    return 0;
}
