#include "Mac/VornMgrUpdater/XmlRecordStore.h"

#include <sstream>

#include "Mac/VornMgrUpdater/XmlNesting.h"

namespace Velmora::VDeviceMgr::VUpdater::Records {

pugi::xml_parse_status XmlRecordDocument::load(const void* data, std::size_t size) {
    auto status = document_.load_buffer(data, size, pugi::parse_default | pugi::parse_declaration).status;
    // Nested deeper than any record file: damaged, as one that does not parse.
    if (status == pugi::status_ok && !nestsWithin(document_, kDeepestRecordLevel))
        status = pugi::status_bad_start_element;
    if (status != pugi::status_ok || !root()) startAfresh();
    return status;
}

void XmlRecordDocument::startAfresh() {
    document_.reset();
    auto declaration = document_.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    document_.append_child(rootName_);
}

pugi::xml_node XmlRecordDocument::findFrom(pugi::xml_node from, const ElementMatcher& accepts) {
    for (auto element = from; element; element = nextRecord(element))
        if (!accepts || accepts(element)) return element;
    return {};
}

pugi::xml_node XmlRecordDocument::appendRecord() {
    auto top = root();
    return top ? top.append_child("request") : pugi::xml_node();
}

std::size_t XmlRecordDocument::recordCount() const {
    std::size_t count = 0;
    for (auto element = firstRecord(); element; element = nextRecord(element)) ++count;
    return count;
}

std::string XmlRecordDocument::text() const {
    std::ostringstream out;
    document_.save(out, "    ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

void XmlRecordDocument::setAttribute(pugi::xml_node& element, const char* name, const std::string& value,
                                     bool skipEmpty) {
    if (skipEmpty && value.empty()) return;
    auto attribute = element.attribute(name);
    if (!attribute) attribute = element.append_attribute(name);
    attribute.set_value(value.c_str());
}

}  // namespace Velmora::VDeviceMgr::VUpdater::Records
