#include "Mac/VornMgrUpdater/CommandLineParser.h"

#include <sstream>

#include "platform/core/Bundle.h"

namespace updater {

namespace {

template <class T>
bool readNumber(const std::string& value, T& field) {
    std::istringstream in(value);
    T n{};
    // Unsigned extraction would wrap a minus sign into a huge number: that is no number here.
    in >> std::ws;
    if (in.peek() == '-' || !(in >> n)) {
        field = 0;
        return false;
    }
    field = n;
    return true;
}

}  // namespace

void fillDefaultPublicKey(demalu::RequestInfo& info, const platform::Bundle& bundle) {
    if (!info.publicKey.empty()) return;
    const std::string key = bundle.pathForResource("Velmora Updater Public Key", "pem");
    if (!key.empty()) info.publicKey = key;
}

bool CommandLineParser::ParamValueToResultCodeSet(const std::string& value, demalu::ResultCodeSet& set) {
    return demalu::ResultCodeSet::parse(value, set);
}

bool CommandLineParser::operator()(const std::string& key, const std::string& value, demalu::RequestInfo& info) const {
    static const std::map<std::string, std::string demalu::RequestInfo::*> kTexts = {
        {"/serverHost", &demalu::RequestInfo::serverHost}, {"/brand", &demalu::RequestInfo::brand},
        {"/bu", &demalu::RequestInfo::bu},                 {"/appName", &demalu::RequestInfo::appName},
        {"/appVersion", &demalu::RequestInfo::appVersion}, {"/prodName", &demalu::RequestInfo::prodName},
        {"/prodVersion", &demalu::RequestInfo::prodVersion}, {"/prodExt", &demalu::RequestInfo::prodExt},
        {"/publicKey", &demalu::RequestInfo::publicKey},   {"/osFlag", &demalu::RequestInfo::osFlag},
        {"/osBit", &demalu::RequestInfo::osBit},           {"/uid", &demalu::RequestInfo::uid},
        {"/packageIdentifier", &demalu::RequestInfo::packageIdentifier},
        {"/copyDirectory", &demalu::RequestInfo::copyDirectory},
    };
    static const std::map<std::string, bool demalu::RequestInfo::*> kFlags = {
        {"/check", &demalu::RequestInfo::check},         {"/download", &demalu::RequestInfo::download},
        {"/execute", &demalu::RequestInfo::execute},     {"/overwrite", &demalu::RequestInfo::overwrite},
        {"/skipElevated", &demalu::RequestInfo::skipElevated},
    };
    static const std::map<std::string, demalu::ResultCodeSet demalu::RequestInfo::*> kSets = {
        {"/success", &demalu::RequestInfo::success},
        {"/cancel", &demalu::RequestInfo::cancel},
        {"/failure", &demalu::RequestInfo::failure},
    };
    if (auto t = kTexts.find(key); t != kTexts.end()) {
        info.*(t->second) = value;
        return true;
    }
    if (auto f = kFlags.find(key); f != kFlags.end()) {
        info.*(f->second) = value == "1";
        return true;
    }
    if (auto s = kSets.find(key); s != kSets.end()) return ParamValueToResultCodeSet(value, info.*(s->second));
    if (key == "/queryString") {
        info.queryStrings.push_back(value);
        return true;
    }
    if (key == "/contextId") return readNumber(value, info.contextId);
    if (key == "/messageId") return readNumber(value, info.messageId);
    if (key == "/window") return readNumber(value, info.window);
    return false;
}

namespace option {

bool deserialize(CommandLineStream& stream, demalu::RequestInfo& info, const CommandLineParser& parser) {
    std::string key, value;
    while (stream.next(key)) {
        if (!stream.next(value)) return true;
        if (!parser(key, value, info)) return false;
    }
    return true;
}

}  // namespace option

}  // namespace updater
