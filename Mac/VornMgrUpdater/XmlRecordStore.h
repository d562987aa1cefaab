#pragma once

#include <cstddef>
#include <functional>
#include <pugixml.hpp>
#include <string>

namespace Velmora::VDeviceMgr::VUpdater::Records {

// The document of an XML record file of the updaters ("PendingUpdates.xml", "SilentUpdates.xml"):
// a declaration, one root element and one "request" element per record, attributes only. Reading
// and writing the file stay with each record class; this holds what both do with the text.
class XmlRecordDocument {
  public:
    using ElementMatcher = std::function<bool(const pugi::xml_node&)>;

    explicit XmlRecordDocument(const char* rootName) : rootName_(rootName) {}

    // Takes the file's text. A text that does not parse or nests deeper than any record file is
    // damaged (its status; a too deep one as status_bad_start_element); a damaged text or one without
    // the root leaves a fresh document.
    pugi::xml_parse_status load(const void* data, std::size_t size);
    // A declaration (version 1.0, utf-8) and an empty root.
    void startAfresh();

    pugi::xml_node root() const { return document_.child(rootName_); }
    pugi::xml_node firstRecord() const { return root().child("request"); }
    static pugi::xml_node nextRecord(const pugi::xml_node& element) {
        return element.next_sibling("request");
    }
    // The first record element from `from` on (itself included) that `accepts` takes; none when no
    // element does.
    static pugi::xml_node findFrom(pugi::xml_node from, const ElementMatcher& accepts);
    // A new record element at the end of the root; none when the document has no root.
    pugi::xml_node appendRecord();
    std::size_t recordCount() const;

    // The document as saved: indented by four blanks per level, UTF-8.
    std::string text() const;

    // Sets an attribute in place, appending it when the element has none of that name; an empty
    // value is skipped when `skipEmpty` is set (the stored one stays).
    static void setAttribute(pugi::xml_node& element, const char* name, const std::string& value,
                             bool skipEmpty);

  private:
    const char* rootName_;
    pugi::xml_document document_;
};

}  // namespace Velmora::VDeviceMgr::VUpdater::Records
