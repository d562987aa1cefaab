#pragma once

// JSON text from outside, read in one pass that counts what a document may hold: nesting, members of
// one object, elements of one list and values in all. Reading stops at the first value past a bound,
// before building it, so no bound costs more than the text read up to it. (The JSON library's parse
// callbacks are no substitute: with one, closing every object walks all earlier siblings.)

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct JsonBounds {
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t deepest = kNone;     // levels of lists and objects, the outermost one included
    std::size_t widestObject = kNone;  // members of one object
    std::size_t longestList = kNone;   // elements of one list
    std::size_t mostValues = kNone;    // values of the whole document, lists and objects included
};

enum class JsonRefusal { None, Syntax, TooDeep, TooWide, TooManyValues };

template <class Json>
struct JsonReading {
    Json document;  // complete only when nothing was refused
    JsonRefusal refusal = JsonRefusal::None;
    // Syntax: the parser's message. TooWide: the place of the list or object, as "timeline" or
    // "a.b[2]" (empty for the outermost one).
    std::string detail;
    explicit operator bool() const { return refusal == JsonRefusal::None; }
};

namespace bounded_json_detail {

// Builds the document as the library's own builder does (a stack of open containers), counting as
// it goes; answering false stops the parser at once.
template <class Json>
class Builder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    Builder(JsonReading<Json>& out, const JsonBounds& bounds) : out_(out), bounds_(bounds) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    // JSON text has no binary values.
    bool binary(binary_t&) { return refuse(JsonRefusal::Syntax); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& top = open_.back();
        if (++top.count > bounds_.widestObject) return refuseWidth();
        member_ = &(*top.container)[name];
        lastKey_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        out_.refusal = JsonRefusal::Syntax;
        out_.detail = e.what();
        return false;
    }

  private:
    struct Frame {
        Json* container;
        std::size_t count;  // members or elements so far
        std::string name;   // its place in the container around it: "key" or "[index]"
    };

    bool refuse(JsonRefusal why) {
        out_.refusal = why;
        return false;
    }
    bool refuseWidth() {
        out_.detail.clear();
        for (std::size_t i = 1; i < open_.size(); ++i) {
            if (i > 1 && open_[i].name[0] != '[') out_.detail += '.';
            out_.detail += open_[i].name;
        }
        return refuse(JsonRefusal::TooWide);
    }

    // Places a value where the parser is: the document itself, the next element of the open list or
    // the member whose key came last. Null when a bound refused it.
    template <class V>
    Json* place(V&& v) {
        if (++values_ > bounds_.mostValues) {
            refuse(JsonRefusal::TooManyValues);
            return nullptr;
        }
        if (open_.empty()) {
            out_.document = Json(std::forward<V>(v));
            return &out_.document;
        }
        Frame& top = open_.back();
        if (top.container->is_array()) {
            if (++top.count > bounds_.longestList) {
                refuseWidth();
                return nullptr;
            }
            auto& list = top.container->template get_ref<typename Json::array_t&>();
            list.emplace_back(std::forward<V>(v));
            return &list.back();
        }
        *member_ = Json(std::forward<V>(v));
        return member_;
    }
    template <class V>
    bool put(V&& v) {
        return place(std::forward<V>(v)) != nullptr;
    }
    bool open(typename Json::value_t kind) {
        if (open_.size() + 1 > bounds_.deepest) return refuse(JsonRefusal::TooDeep);
        std::string name;
        if (!open_.empty())
            name = open_.back().container->is_array() ? "[" + std::to_string(open_.back().count) + "]" : lastKey_;
        Json* made = place(kind);
        if (!made) return false;
        open_.push_back(Frame{made, 0, std::move(name)});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    JsonReading<Json>& out_;
    const JsonBounds& bounds_;
    std::vector<Frame> open_;
    Json* member_ = nullptr;
    std::string lastKey_;
    std::size_t values_ = 0;
};

}  // namespace bounded_json_detail

// Reads [first, last) as one JSON document (nothing but white space after it) within `bounds`.
template <class Json, class Iterator>
JsonReading<Json> readBoundedJson(Iterator first, Iterator last, const JsonBounds& bounds) {
    JsonReading<Json> out;
    bounded_json_detail::Builder<Json> builder(out, bounds);
    Json::sax_parse(first, last, &builder);
    if (!out) out.document = Json();
    return out;
}

template <class Json>
JsonReading<Json> readBoundedJson(const std::string& text, const JsonBounds& bounds) {
    return readBoundedJson<Json>(text.begin(), text.end(), bounds);
}

}  // namespace platform
