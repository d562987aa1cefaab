#pragma once

#include <map>
#include <string>
#include <vector>

#include "Mac/VornMgrUpdater/RequestInfo.h"

namespace platform {
class Bundle;
}

namespace updater {

// Without "/publicKey", the key is the bundle's resource "Velmora Updater Public Key.pem" (when it
// has one).
void fillDefaultPublicKey(demalu::RequestInfo& info, const platform::Bundle& bundle);

namespace option {

// A cursor over the arguments after the program name.
class CommandLineStream {
  public:
    CommandLineStream(int count, const char* const* arguments) : count_(count), arguments_(arguments) {}
    bool next(std::string& argument) {
        if (index_ >= count_) return false;
        argument = arguments_[index_++] ? arguments_[index_ - 1] : "";
        return true;
    }

  private:
    int count_;
    const char* const* arguments_;
    int index_ = 0;
};

}  // namespace option

// Stores one key/value pair of the command line; false ends the parsing.
class CommandLineParser {
  public:
    bool operator()(const std::string& key, const std::string& value, demalu::RequestInfo& info) const;
    static bool ParamValueToResultCodeSet(const std::string& value, demalu::ResultCodeSet& set);
};

namespace option {
// Pairs of a key and a value, up to the first pair the parser refuses (false then). A lone last
// key is ignored.
bool deserialize(CommandLineStream& stream, demalu::RequestInfo& info, const CommandLineParser& parser);
}  // namespace option

}  // namespace updater
