#pragma once

#include <cstddef>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <utility>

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

// What both record files do with their records: find, change, remove, pop and walk them, in one
// place. `Store` (the record class, which derives from this) brings the file and the record's
// attributes: `recordsLoaded()` (loads, then answers whether the records may be searched),
// `ReadRecord(element, record)`, `InsertRecord(record, overwrite)` and `SaveRecords()`.
template <class Store, class Record>
class XmlRecordStore {
  public:
    using Matcher = std::function<bool(const Record&)>;
    using Modifier = std::function<void(Record&)>;

    // The first record element the matcher accepts (every one when it is empty); none when the
    // records did not load.
    pugi::xml_node FindRecord(const Matcher& matcher) {
        if (!store().recordsLoaded()) return {};
        return XmlRecordDocument::findFrom(document_.firstRecord(), [&](const pugi::xml_node& element) {
            Record record;
            store().ReadRecord(element, record);
            return !matcher || matcher(record);
        });
    }

    // The first record the matcher accepts, changed by the modifier and written back as
    // InsertRecord(record, overwrite = true) writes it (a changed key makes a new element), then
    // saved; false when none matched or a write failed.
    bool ModifyRecord(const Matcher& matcher, const Modifier& modifier) {
        Record record;
        if (!modifier || !store().ReadRecord(FindRecord(matcher), record)) return false;
        modifier(record);
        if (!store().InsertRecord(record, true)) return false;
        return store().SaveRecords();
    }

    // The first record the matcher accepts, removed and saved; false when none matched or the save
    // failed (the record is then gone from memory only).
    bool RemoveRecord(const Matcher& matcher) { return removeAndSave(FindRecord(matcher)); }

    // The first record, read out, removed and saved; false when there is none or the save failed
    // (the record is then gone from memory only).
    bool PopRecord(Record& record) {
        const auto first = FindRecord({});
        return store().ReadRecord(first, record) && removeAndSave(first);
    }

    // A walk over the records the filter accepts (every one when it is empty), in file order. The
    // record is filled only when one is found.
    bool FirstRecord(Record& record, const Matcher& filter = {}) {
        cursor_ = pugi::xml_node();
        if (!store().recordsLoaded()) return false;
        return walkFrom(document_.firstRecord(), record, filter);
    }
    bool NextRecord(Record& record, const Matcher& filter = {}) {
        if (!cursor_) return false;
        return walkFrom(XmlRecordDocument::nextRecord(cursor_), record, filter);
    }

  protected:
    explicit XmlRecordStore(const char* rootName) : document_(rootName) {}
    ~XmlRecordStore() = default;

    XmlRecordDocument document_;
    // Where the walk stands; cleared before the element it stands on goes.
    pugi::xml_node cursor_;

  private:
    Store& store() { return static_cast<Store&>(*this); }

    bool removeAndSave(const pugi::xml_node& element) {
        if (!element) return false;
        if (cursor_ == element) cursor_ = pugi::xml_node();
        if (!element.parent().remove_child(element)) return false;
        return store().SaveRecords();
    }

    bool walkFrom(const pugi::xml_node& start, Record& record, const Matcher& filter) {
        Record candidate;
        cursor_ = XmlRecordDocument::findFrom(start, [&](const pugi::xml_node& element) {
            store().ReadRecord(element, candidate);
            return !filter || filter(candidate);
        });
        if (!cursor_) return false;
        record = std::move(candidate);
        return true;
    }
};

}  // namespace Velmora::VDeviceMgr::VUpdater::Records
