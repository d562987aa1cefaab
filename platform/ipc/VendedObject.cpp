#include "platform/ipc/VendedObject.h"

#include <dbus/dbus.h>

#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/BusThread.h"
#include "platform/ipc/SessionBus.h"

namespace platform {

namespace {

constexpr int kMaxDepth = 16;
// A call waits this long for the serving process (it serves on its main loop, between other work).
constexpr int kVendedCallTimeoutMs = 10000;
// What all callers together may have unanswered, and bytes of answers waiting, before every call is
// answered "busy": several callers at their own bounds still leave room for the others.
constexpr std::size_t kVendedAllWaitingCalls = 16 * kVendedMaxWaitingCalls;
constexpr std::size_t kVendedAllUnsentBytes = 16 * kVendedMaxUnsentBytes;
// "Busy" answers still owed (each a few bytes until its turn): beyond, the connection reads nothing
// more until the bus has taken some.
constexpr std::size_t kVendedMaxBusyOwed = 1u << 18;
constexpr const char* kVendedBusyText = "the serving process is busy; try again later";

// What a message takes on the wire.
std::size_t wireBytes(DBusMessage* m) {
    char* data = nullptr;
    int length = 0;
    if (!dbus_message_marshal(m, &data, &length)) return 0;
    dbus_free(data);
    return static_cast<std::size_t>(length);
}

const char* signatureOf(VendedArgumentKind kind) {
    switch (kind) {
        case VendedArgumentKind::Bool:
            return "b";
        case VendedArgumentKind::UInt32:
            return "u";
        case VendedArgumentKind::Double:
            return "d";
        case VendedArgumentKind::Text:
            return "s";
        case VendedArgumentKind::Dictionary:
            return "a{sv}";
    }
    return "";
}

std::string signatureOf(const std::vector<VendedArgumentKind>& kinds) {
    std::string s;
    for (auto k : kinds) s += signatureOf(k);
    return s;
}

// Whether a value is what the kind promises (an in-process caller hands values over directly).
bool valueFits(VendedArgumentKind kind, const Value& v) {
    switch (kind) {
        case VendedArgumentKind::Bool:
            return v.isBool();
        case VendedArgumentKind::UInt32:
            return v.isInteger() && v.integer() >= 0 &&
                   v.integer() <= std::numeric_limits<std::uint32_t>::max();
        case VendedArgumentKind::Double:
            return v.isReal();
        case VendedArgumentKind::Text:
            return v.isString();
        case VendedArgumentKind::Dictionary:
            return v.isDictionary();
    }
    return false;
}

// ---- values on the bus ----------------------------------------------------------------------------

bool appendValueVariant(DBusMessageIter* it, const Value& v, int depth, std::string* why);

bool appendValueDictionary(DBusMessageIter* it, const Value::Dictionary& d, int depth, std::string* why) {
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &array)) return false;
    for (const auto& [key, value] : d) {
        DBusMessageIter entry;
        const char* k = key.c_str();
        if (!dbus_validate_utf8(k, nullptr) || key.size() != std::strlen(k)) {
            *why = "a key is not UTF-8 text";
            dbus_message_iter_abandon_container(it, &array);
            return false;
        }
        if (!dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
            !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k) ||
            !appendValueVariant(&entry, value, depth + 1, why) ||
            !dbus_message_iter_close_container(&array, &entry)) {
            dbus_message_iter_abandon_container(it, &array);
            return false;
        }
    }
    return dbus_message_iter_close_container(it, &array);
}

bool appendCheckedText(DBusMessageIter* it, const std::string& s, std::string* why) {
    const char* p = s.c_str();
    if (s.size() != std::strlen(p) || !dbus_validate_utf8(p, nullptr)) {
        *why = "a text is not UTF-8";
        return false;
    }
    return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// One value inside a variant, so that its kind travels with it.
bool appendValueVariant(DBusMessageIter* it, const Value& v, int depth, std::string* why) {
    if (depth > kMaxDepth) {
        *why = "the value is nested too deeply";
        return false;
    }
    const char* sig = nullptr;
    switch (v.type()) {
        case Value::Type::Bool:
            sig = "b";
            break;
        case Value::Type::Integer:
            sig = "x";
            break;
        case Value::Type::Real:
        case Value::Type::Date:
            sig = "d";
            break;
        case Value::Type::String:
            sig = "s";
            break;
        case Value::Type::Data:
            sig = "ay";
            break;
        case Value::Type::Array:
            sig = "av";
            break;
        case Value::Type::Dictionary:
            sig = "a{sv}";
            break;
        case Value::Type::Null:
            *why = "an empty value cannot travel";
            return false;
    }
    DBusMessageIter var;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, sig, &var)) return false;
    bool ok = true;
    switch (v.type()) {
        case Value::Type::Bool: {
            dbus_bool_t b = v.boolValue();
            ok = dbus_message_iter_append_basic(&var, DBUS_TYPE_BOOLEAN, &b);
            break;
        }
        case Value::Type::Integer: {
            dbus_int64_t i = v.integer();
            ok = dbus_message_iter_append_basic(&var, DBUS_TYPE_INT64, &i);
            break;
        }
        case Value::Type::Real:
        case Value::Type::Date: {
            double d = v.isDate() ? v.date().seconds : v.real();
            ok = dbus_message_iter_append_basic(&var, DBUS_TYPE_DOUBLE, &d);
            break;
        }
        case Value::Type::String:
            ok = appendCheckedText(&var, v.string(), why);
            break;
        case Value::Type::Data: {
            DBusMessageIter bytes;
            const unsigned char* p = v.data().data();
            ok = dbus_message_iter_open_container(&var, DBUS_TYPE_ARRAY, "y", &bytes) &&
                 dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &p,
                                                      static_cast<int>(v.data().size())) &&
                 dbus_message_iter_close_container(&var, &bytes);
            break;
        }
        case Value::Type::Array: {
            DBusMessageIter items;
            ok = dbus_message_iter_open_container(&var, DBUS_TYPE_ARRAY, "v", &items);
            for (const auto& item : v.array())
                if (ok) ok = appendValueVariant(&items, item, depth + 1, why);
            ok = ok && dbus_message_iter_close_container(&var, &items);
            break;
        }
        case Value::Type::Dictionary:
            ok = appendValueDictionary(&var, v.dictionary(), depth, why);
            break;
        case Value::Type::Null:
            break;
    }
    if (!ok) {
        dbus_message_iter_abandon_container(it, &var);
        if (why->empty()) *why = "out of memory";
        return false;
    }
    return dbus_message_iter_close_container(it, &var);
}

std::optional<Value> readValue(DBusMessageIter* it, int depth, std::string* why);

std::optional<Value> readValueDictionary(DBusMessageIter* it, int depth, std::string* why) {
    // `it` points at an a{sv}.
    Value::Dictionary d;
    DBusMessageIter entries;
    dbus_message_iter_recurse(it, &entries);
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        DBusMessageIter var;
        dbus_message_iter_recurse(&entry, &var);
        auto v = readValue(&var, depth + 1, why);
        if (!v) return std::nullopt;
        d[key ? key : ""] = std::move(*v);
        dbus_message_iter_next(&entries);
    }
    return Value(std::move(d));
}

// A value of the kinds appendVariant writes (and the plain bus types a foreign caller may send).
std::optional<Value> readValue(DBusMessageIter* it, int depth, std::string* why) {
    if (depth > kMaxDepth) {
        *why = "the value is nested too deeply";
        return std::nullopt;
    }
    switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(it, &b);
            return Value(static_cast<bool>(b));
        }
        case DBUS_TYPE_BYTE: {
            unsigned char y = 0;
            dbus_message_iter_get_basic(it, &y);
            return Value(static_cast<int>(y));
        }
        case DBUS_TYPE_INT32: {
            dbus_int32_t i = 0;
            dbus_message_iter_get_basic(it, &i);
            return Value(static_cast<long long>(i));
        }
        case DBUS_TYPE_UINT32: {
            dbus_uint32_t u = 0;
            dbus_message_iter_get_basic(it, &u);
            return Value(static_cast<long long>(u));
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t x = 0;
            dbus_message_iter_get_basic(it, &x);
            return Value(static_cast<long long>(x));
        }
        case DBUS_TYPE_DOUBLE: {
            double d = 0;
            dbus_message_iter_get_basic(it, &d);
            return Value(d);
        }
        case DBUS_TYPE_STRING: {
            const char* s = nullptr;
            dbus_message_iter_get_basic(it, &s);
            return Value(std::string(s ? s : ""));
        }
        case DBUS_TYPE_VARIANT: {
            DBusMessageIter inner;
            dbus_message_iter_recurse(it, &inner);
            return readValue(&inner, depth + 1, why);
        }
        case DBUS_TYPE_ARRAY: {
            const int element = dbus_message_iter_get_element_type(it);
            DBusMessageIter items;
            dbus_message_iter_recurse(it, &items);
            if (element == DBUS_TYPE_BYTE) {
                const unsigned char* p = nullptr;
                int n = 0;
                dbus_message_iter_get_fixed_array(&items, &p, &n);
                return Value(Value::Data(p, p + n));
            }
            if (element == DBUS_TYPE_DICT_ENTRY) {
                char* sig = dbus_message_iter_get_signature(it);
                const bool plain = sig && std::string(sig) == "a{sv}";
                dbus_free(sig);
                if (!plain) break;
                return readValueDictionary(it, depth, why);
            }
            Value::Array a;
            while (dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID) {
                auto v = readValue(&items, depth + 1, why);
                if (!v) return std::nullopt;
                a.push_back(std::move(*v));
                dbus_message_iter_next(&items);
            }
            return Value(std::move(a));
        }
        default:
            break;
    }
    if (why->empty()) *why = "a value of a kind that is not understood";
    return std::nullopt;
}

bool appendArgument(DBusMessageIter* it, const VendedArgument& a, std::string* why) {
    if (!valueFits(a.kind, a.value)) {
        *why = "an argument does not have its kind";
        return false;
    }
    switch (a.kind) {
        case VendedArgumentKind::Bool: {
            dbus_bool_t b = a.value.boolValue();
            return dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
        }
        case VendedArgumentKind::UInt32: {
            dbus_uint32_t u = static_cast<dbus_uint32_t>(a.value.integer());
            return dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &u);
        }
        case VendedArgumentKind::Double: {
            double d = a.value.real();
            return dbus_message_iter_append_basic(it, DBUS_TYPE_DOUBLE, &d);
        }
        case VendedArgumentKind::Text:
            return appendCheckedText(it, a.value.string(), why);
        case VendedArgumentKind::Dictionary:
            return appendValueDictionary(it, a.value.dictionary(), 0, why);
    }
    return false;
}

std::string takeVendedError(DBusError& error) {
    std::string text = error.message ? error.message : "unknown error";
    dbus_error_free(&error);
    return text;
}

// The registry of names served in this process.
std::mutex g_registryMutex;
std::map<std::string, std::weak_ptr<NamedConnection::Core>>& registry() {
    static std::map<std::string, std::weak_ptr<NamedConnection::Core>> names;
    return names;
}

}  // namespace

std::string busNameForVendedName(const std::string& name) {
    std::string out;
    bool elementStart = true;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '.') {
            if (elementStart) out += '_';
            out += '.';
            elementStart = true;
            continue;
        }
        if (elementStart && c >= '0' && c <= '9') out += '_';
        out += (alnum || c == '_' || c == '-') ? c : '_';
        elementStart = false;
    }
    if (out.empty() || elementStart) out += '_';
    if (out.find('.') == std::string::npos) out = "vended." + out;
    return out.substr(0, 255);
}

// ---- the serving side -----------------------------------------------------------------------------

struct NamedConnection::Core : std::enable_shared_from_this<NamedConnection::Core> {
    // The object as served, with each operation's bus signature. Replaced whole, never changed, so a
    // call holds it without copying any operation.
    struct Served {
        VendedObject object;
        std::vector<std::string> signatures;
    };
    std::mutex mutex;
    std::shared_ptr<const Served> served = std::make_shared<const Served>();
    std::optional<std::string> busAddress;
    std::vector<std::string> names;
    std::shared_ptr<RunLoop> mainLoop = RunLoop::main();

    // Bus side: one connection, all its I/O on one thread.
    BusThread bus;

    // Calls from other processes that wait for the main loop, per caller (its unique name). Any program
    // of the user may call as fast as it likes: beyond the limit a call is answered "busy" at once, so
    // that what waits (and the memory it holds) stays small and a later call is answered soon after a
    // flood. The main loop takes them a caller at a time in turns, so a caller's call waits behind at
    // most one call of each other caller, not behind a flooder's backlog.
    struct WaitingCall {
        DBusMessage* message;  // a reference of ours
        std::string member;
        std::vector<Value> arguments;
        bool answer;
    };
    std::mutex waitingMutex;
    std::map<std::string, std::deque<WaitingCall>> waiting;
    std::size_t waitingCount = 0;
    // The caller whose call the main loop took last.
    std::string lastRun;
    // A block that runs them is on its way to the main loop.
    bool runPosted = false;
    LogThrottle busyRefusals;

    // Answers on their way to the bus, per caller (its unique name). The bus thread hands them to the
    // connection a caller at a time in turns, so that a caller that calls faster than the bus takes
    // its answers (or than it reads them) delays its own answers only, not another caller's.
    struct Owed {
        DBusMessage* message;  // null: "busy", made when its turn comes
        dbus_uint32_t serial;
        std::uint32_t bytes;
    };
    struct Caller {
        std::deque<Owed> owed;
        // Calls taken whose answers are not handed to the connection yet ("busy" ones aside).
        std::size_t unanswered = 0;
        // Bytes of its answers in `owed`.
        std::size_t bytes = 0;
    };
    std::mutex owedMutex;
    std::map<std::string, Caller> callers;
    std::string lastTurn;
    std::size_t allUnanswered = 0, allBytes = 0, busyOwed = 0;

    ~Core() {
        for (auto& [name, calls] : waiting)
            for (auto& call : calls) dbus_message_unref(call.message);
        for (auto& [name, caller] : callers)
            for (const auto& o : caller.owed)
                if (o.message) dbus_message_unref(o.message);
    }

    std::shared_ptr<const Served> current() {
        std::lock_guard<std::mutex> lock(mutex);
        return served;
    }

    void serve(VendedObject object) {
        auto next = std::make_shared<Served>();
        for (const auto& op : object.operations) next->signatures.push_back(signatureOf(op.arguments));
        next->object = std::move(object);
        std::lock_guard<std::mutex> lock(mutex);
        served = std::move(next);
    }

    // The operation's place in the served object, or -1.
    static int find(const Served& s, const char* name) {
        const auto& ops = s.object.operations;
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (ops[i].name == name) return static_cast<int>(i);
        return -1;
    }

    bool conformsTo(const std::string& protocol) {
        const auto s = current();
        for (const auto& p : s->object.protocols)
            if (p == protocol) return true;
        return false;
    }

    VendedReply run(const std::string& operation, const std::vector<Value>& arguments) {
        const auto s = current();
        const int index = find(*s, operation.c_str());
        if (index < 0) return VendedReply::failure("no operation \"" + operation + "\"");
        const VendedOperation& op = s->object.operations[static_cast<std::size_t>(index)];
        if (arguments.size() != op.arguments.size())
            return VendedReply::failure("\"" + operation + "\" takes " + std::to_string(op.arguments.size()) +
                                        " arguments");
        for (std::size_t i = 0; i < arguments.size(); ++i)
            if (!valueFits(op.arguments[i], arguments[i]))
                return VendedReply::failure("argument " + std::to_string(i + 1) + " of \"" + operation +
                                            "\" has the wrong type");
        if (!op.handler) return VendedReply{};
        return op.handler(arguments);
    }

    // The answer of a taken call (null: it gets none), owed to its caller.
    void owe(const std::string& caller, DBusMessage* answer) {
        const std::size_t bytes = answer ? wireBytes(answer) : 0;
        std::lock_guard<std::mutex> lock(owedMutex);
        auto it = callers.find(caller);
        if (it == callers.end()) {  // cannot happen: taken calls keep their caller
            if (answer) dbus_message_unref(answer);
            return;
        }
        Caller& c = it->second;
        if (!answer) {
            --c.unanswered;
            --allUnanswered;
            if (c.unanswered == 0 && c.owed.empty()) callers.erase(it);
            return;
        }
        c.owed.push_back(Owed{answer, 0, static_cast<std::uint32_t>(bytes)});
        c.bytes += bytes;
        allBytes += bytes;
    }

    void oweError(const std::string& caller, DBusMessage* call, const char* name, const std::string& text) {
        owe(caller,
            dbus_message_get_no_reply(call) ? nullptr : dbus_message_new_error(call, name, text.c_str()));
    }

    // On the bus thread: the next answer to hand to the connection, the callers taking turns.
    DBusMessage* nextOwed() {
        std::string caller;
        dbus_uint32_t serial = 0;
        {
            std::lock_guard<std::mutex> lock(owedMutex);
            auto it = callers.upper_bound(lastTurn);
            std::size_t looked = 0;
            for (; looked < callers.size(); ++looked, ++it) {
                if (it == callers.end()) it = callers.begin();
                if (!it->second.owed.empty()) break;
            }
            if (looked == callers.size()) return nullptr;
            lastTurn = it->first;
            Caller& c = it->second;
            const Owed o = c.owed.front();
            c.owed.pop_front();
            if (o.message) {
                --c.unanswered;
                --allUnanswered;
                c.bytes -= o.bytes;
                allBytes -= o.bytes;
            } else {
                --busyOwed;
                caller = it->first;
                serial = o.serial;
            }
            if (c.unanswered == 0 && c.owed.empty()) callers.erase(it);
            if (o.message) return o.message;
        }
        DBusMessage* e = dbus_message_new(DBUS_MESSAGE_TYPE_ERROR);
        const char* text = kVendedBusyText;
        if (e && dbus_message_set_error_name(e, kVendedErrorBusy) &&
            dbus_message_set_reply_serial(e, serial) &&
            (caller.empty() || dbus_message_set_destination(e, caller.c_str())) &&
            dbus_message_append_args(e, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
            dbus_message_set_no_reply(e, TRUE);
            return e;
        }
        if (e) dbus_message_unref(e);
        return nextOwed();
    }

    bool mayReadMore() {
        std::lock_guard<std::mutex> lock(owedMutex);
        return busyOwed < kVendedMaxBusyOwed;
    }

    // On the bus thread: checks the call's shape, then runs it on the main loop.
    void handle(DBusMessage* m) {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
        const char* path = dbus_message_get_path(m);
        const char* iface = dbus_message_get_interface(m);
        const char* memberName = dbus_message_get_member(m);
        if (!memberName) memberName = "";
        const char* sender = dbus_message_get_sender(m);
        const std::string caller = sender ? sender : "";
        if (refusedAsBusy(m, caller, memberName)) return;
        auto replyError = [&](const char* name, const std::string& text) { oweError(caller, m, name, text); };
        if (!path || std::strcmp(path, kVendedObjectPath) != 0 ||
            (iface && std::strcmp(iface, kVendedObjectInterface) != 0)) {
            replyError(DBUS_ERROR_UNKNOWN_OBJECT, "no such object or interface");
            return;
        }
        if (std::strcmp(memberName, kVendedConformsMember) == 0) {
            const char* protocol = nullptr;
            if (!dbus_message_has_signature(m, "s") ||
                !dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &protocol, DBUS_TYPE_INVALID)) {
                replyError(kVendedErrorInvalidArguments, "ConformsToProtocol takes one text");
                return;
            }
            dbus_bool_t yes = conformsTo(protocol);
            DBusMessage* r = dbus_message_get_no_reply(m) ? nullptr : dbus_message_new_method_return(m);
            if (r && !dbus_message_append_args(r, DBUS_TYPE_BOOLEAN, &yes, DBUS_TYPE_INVALID)) {
                dbus_message_unref(r);
                r = nullptr;
            }
            owe(caller, r);
            return;
        }
        const auto s = current();
        const int index = find(*s, memberName);
        std::string member = memberName;
        if (index < 0) {
            replyError(kVendedErrorUnknownOperation, "no operation \"" + member + "\"");
            return;
        }
        const bool oneWay = s->object.operations[static_cast<std::size_t>(index)].oneWay;
        const std::string& expected = s->signatures[static_cast<std::size_t>(index)];
        if (!dbus_message_has_signature(m, expected.c_str())) {
            replyError(kVendedErrorInvalidArguments, "\"" + member + "\" takes arguments of the types \"" +
                                                         expected + "\", not \"" +
                                                         dbus_message_get_signature(m) + "\"");
            return;
        }
        std::vector<Value> arguments;
        DBusMessageIter it;
        if (dbus_message_iter_init(m, &it)) {
            do {
                std::string why;
                auto v = readValue(&it, 0, &why);
                if (!v) {
                    replyError(kVendedErrorInvalidArguments, "\"" + member + "\": " + why);
                    return;
                }
                arguments.push_back(std::move(*v));
            } while (dbus_message_iter_next(&it));
        }
        const bool answer = !oneWay && !dbus_message_get_no_reply(m);
        {
            std::lock_guard<std::mutex> lock(waitingMutex);
            dbus_message_ref(m);
            waiting[caller].push_back(WaitingCall{m, std::move(member), std::move(arguments), answer});
            ++waitingCount;
            if (std::exchange(runPosted, true)) return;
        }
        postRunWaiting();
    }

    // One block runs the calls that wait by then: a burst of calls costs the main loop one wake.
    void postRunWaiting() {
        std::weak_ptr<Core> weak = weak_from_this();
        mainLoop->perform([weak] {
            if (auto core = weak.lock()) core->runWaiting();
        });
    }

    // On the bus thread: a call beyond what its caller may have unanswered at once (waiting for the
    // main loop, running there, or its answer waiting for the bus), or beyond what all callers may,
    // is owed "busy" and goes no further; any other is taken.
    bool refusedAsBusy(DBusMessage* m, const std::string& caller, const char* member) {
        {
            std::lock_guard<std::mutex> lock(owedMutex);
            Caller& c = callers[caller];
            if (c.unanswered < kVendedMaxWaitingCalls && c.bytes < kVendedMaxUnsentBytes &&
                allUnanswered < kVendedAllWaitingCalls && allBytes < kVendedAllUnsentBytes) {
                ++c.unanswered;
                ++allUnanswered;
                return false;
            }
            if (!dbus_message_get_no_reply(m)) {
                c.owed.push_back(Owed{nullptr, dbus_message_get_serial(m), 0});
                ++busyOwed;
            } else if (c.unanswered == 0 && c.owed.empty()) {
                callers.erase(caller);
            }
        }
        busyRefusals.log(LogLevel::Warning, "vended object busy: a call of \"" +
                                                std::string(member).substr(0, 100) +
                                                "\" from another process refused");
        return true;
    }

    // The next waiting call, the callers taking turns (each caller's calls in their order); false when
    // none waits. `drained`: that caller has no more waiting.
    bool takeWaiting(std::string* caller, WaitingCall* call, bool* drained) {
        std::lock_guard<std::mutex> lock(waitingMutex);
        if (waiting.empty()) return false;
        auto it = waiting.upper_bound(lastRun);
        if (it == waiting.end()) it = waiting.begin();
        *caller = lastRun = it->first;
        *call = std::move(it->second.front());
        it->second.pop_front();
        --waitingCount;
        *drained = it->second.empty();
        if (*drained) waiting.erase(it);
        return true;
    }

    // On the main loop: as many calls as wait when it starts (later ones take their turn among them,
    // so the block ends however fast they come). The bus thread is woken for a caller's answers once
    // it has no more calls waiting, and at the end.
    void runWaiting() {
        std::size_t budget;
        {
            std::lock_guard<std::mutex> lock(waitingMutex);
            budget = waitingCount;
        }
        std::string caller;
        WaitingCall call;
        bool drained = false;
        for (; budget > 0 && takeWaiting(&caller, &call, &drained); --budget) {
            VendedReply reply = run(call.member, call.arguments);
            owe(caller, call.answer ? replyFor(call.message, call.member, reply) : nullptr);
            dbus_message_unref(call.message);
            if (drained && budget > 1) bus.wake();
        }
        bus.wake();
        {
            std::lock_guard<std::mutex> lock(waitingMutex);
            if (waiting.empty()) {
                runPosted = false;
                return;
            }
        }
        postRunWaiting();
    }

    DBusMessage* replyFor(DBusMessage* call, const std::string& member, const VendedReply& reply) {
        if (reply.error)
            return dbus_message_new_error(call, kVendedErrorInvalidArguments, reply.error->c_str());
        DBusMessage* r = dbus_message_new_method_return(call);
        if (!r || reply.value.isNull()) return r;
        DBusMessageIter it;
        dbus_message_iter_init_append(r, &it);
        std::string why;
        if (appendValueVariant(&it, reply.value, 0, &why)) return r;
        dbus_message_unref(r);
        logf(LogLevel::Warning, "the answer of \"%s\" cannot be sent: %s", member.c_str(), why.c_str());
        return dbus_message_new_error(call, kVendedErrorFailed,
                                      ("the answer cannot be sent: " + why).c_str());
    }

    bool connectBus(const std::string& busName) {
        std::string why;
        int fd = -1;
        DBusConnection* conn = openUserBusConnection(busAddress, &fd, &why);
        if (!conn) {
            logf(LogLevel::Info, "vended object \"%s\" serves this process only: %s", busName.c_str(),
                 why.c_str());
            return false;
        }
        DBusError error;
        dbus_error_init(&error);
        const bool adopted = bus.adopt(conn, fd);
        const int result =
            adopted ? dbus_bus_request_name(conn, busName.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) : -1;
        if (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            logf(LogLevel::Warning, "vended object name \"%s\" not registered on the bus: %s",
                 busName.c_str(),
                 dbus_error_is_set(&error) ? takeVendedError(error).c_str() : "the name is taken");
            bus.stop();
            return false;
        }
        bus.start([this](DBusMessage* m) { handle(m); },
                  "session bus connection lost: the vended object serves this process only",
                  BusThread::Feeder{[this] { return nextOwed(); }, [this] { return mayReadMore(); }});
        return true;
    }

    void disconnectBus() { bus.stop(); }
};

NamedConnection::NamedConnection(std::optional<std::string> busAddress) : core_(std::make_shared<Core>()) {
    core_->busAddress = std::move(busAddress);
}

NamedConnection::~NamedConnection() {
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        for (const auto& n : core_->names) {
            auto it = registry().find(n);
            if (it != registry().end() && it->second.lock() == core_) registry().erase(it);
        }
    }
    core_->disconnectBus();
}

void NamedConnection::setRootObject(VendedObject object) {
    core_->serve(std::move(object));
}

bool NamedConnection::registerName(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto& slot = registry()[name];
        if (slot.lock()) return false;
        slot = core_;
        core_->names.push_back(name);
    }
    if (core_->bus.connection()) return false;  // one bus name per connection
    return core_->connectBus(busNameForVendedName(name));
}

bool NamedConnection::isOnBus() const {
    return core_->bus.connection() != nullptr;
}

std::size_t NamedConnection::unsentPeak() const {
    return core_->bus.unsentPeak();
}

std::size_t NamedConnection::unsentBytes() const {
    return core_->bus.unsentBytes();
}

// ---- proxies --------------------------------------------------------------------------------------

namespace {

class LocalProxy : public VendedProxy {
  public:
    explicit LocalProxy(std::weak_ptr<NamedConnection::Core> core) : core_(std::move(core)) {}
    bool conformsToProtocol(const std::string& protocol) override {
        auto c = core_.lock();
        return c && c->conformsTo(protocol);
    }
    bool connectionIsValid() override { return !core_.expired(); }
    VendedReply call(const std::string& operation, const std::vector<VendedArgument>& arguments) override {
        auto c = core_.lock();
        if (!c) return VendedReply::failure("the vended object is gone");
        std::vector<Value> values;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (!valueFits(arguments[i].kind, arguments[i].value))
                return VendedReply::failure("argument " + std::to_string(i + 1) + " does not have its kind");
            values.push_back(arguments[i].value);
        }
        return c->run(operation, values);
    }
    bool callOneWay(const std::string& operation, const std::vector<VendedArgument>& arguments) override {
        return call(operation, arguments).ok();
    }
    bool isLocal() const override { return true; }

  private:
    std::weak_ptr<NamedConnection::Core> core_;
};

class BusProxy : public VendedProxy {
  public:
    BusProxy(DBusConnection* conn, std::string busName, std::string owner)
        : conn_(conn), busName_(std::move(busName)), owner_(std::move(owner)) {}
    ~BusProxy() override {
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
    }

    bool conformsToProtocol(const std::string& protocol) override {
        VendedReply r = send(kVendedConformsMember, {{VendedArgumentKind::Text, Value(protocol)}}, false);
        return r.ok() && r.value.isBool() && r.value.boolValue();
    }

    bool connectionIsValid() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dbus_connection_get_is_connected(conn_)) return false;
        auto owner = nameOwner(conn_, busName_);
        return owner && *owner == owner_;
    }

    VendedReply call(const std::string& operation, const std::vector<VendedArgument>& arguments) override {
        return send(operation, arguments, false);
    }
    bool callOneWay(const std::string& operation, const std::vector<VendedArgument>& arguments) override {
        return send(operation, arguments, true).ok();
    }
    bool isLocal() const override { return false; }

    // The unique name that owns `busName` now, if any.
    static std::optional<std::string> nameOwner(DBusConnection* conn, const std::string& busName) {
        DBusMessage* m = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                      "GetNameOwner");
        if (!m) return std::nullopt;
        const char* n = busName.c_str();
        dbus_message_append_args(m, DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* r = dbus_connection_send_with_reply_and_block(conn, m, kVendedCallTimeoutMs, &error);
        dbus_message_unref(m);
        if (!r) {
            dbus_error_free(&error);
            return std::nullopt;
        }
        const char* owner = nullptr;
        std::optional<std::string> out;
        if (dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) && owner)
            out = owner;
        dbus_message_unref(r);
        return out;
    }

  private:
    VendedReply send(const std::string& member, const std::vector<VendedArgument>& arguments, bool oneWay) {
        if (!dbus_validate_member(member.c_str(), nullptr))
            return VendedReply::failure("no operation \"" + member + "\"");
        DBusMessage* m = dbus_message_new_method_call(owner_.c_str(), kVendedObjectPath,
                                                      kVendedObjectInterface, member.c_str());
        if (!m) return VendedReply::failure("out of memory");
        DBusMessageIter it;
        dbus_message_iter_init_append(m, &it);
        for (const auto& a : arguments) {
            std::string why;
            if (!appendArgument(&it, a, &why)) {
                dbus_message_unref(m);
                return VendedReply::failure(why.empty() ? "out of memory" : why);
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (oneWay) {
            dbus_message_set_no_reply(m, TRUE);
            const bool sent = dbus_connection_send(conn_, m, nullptr);
            dbus_connection_flush(conn_);
            dbus_message_unref(m);
            return sent ? VendedReply{} : VendedReply::failure("not sent");
        }
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* r = dbus_connection_send_with_reply_and_block(conn_, m, kVendedCallTimeoutMs, &error);
        dbus_message_unref(m);
        if (!r) return VendedReply::failure(takeVendedError(error));
        VendedReply reply;
        DBusMessageIter rit;
        if (dbus_message_iter_init(r, &rit)) {
            std::string why;
            auto v = readValue(&rit, 0, &why);
            if (!v)
                reply = VendedReply::failure("malformed answer: " + why);
            else
                reply.value = std::move(*v);
        }
        dbus_message_unref(r);
        return reply;
    }

    std::mutex mutex_;
    DBusConnection* conn_;
    std::string busName_;
    std::string owner_;
};

}  // namespace

std::shared_ptr<VendedProxy> VendedProxy::rootProxyForName(const std::string& name,
                                                           std::optional<std::string> busAddress,
                                                           bool inThisProcess) {
    if (inThisProcess) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = registry().find(name);
        if (it != registry().end()) {
            if (auto core = it->second.lock()) return std::make_shared<LocalProxy>(core);
        }
    }
    int fd = -1;
    std::string why;
    DBusConnection* conn = openUserBusConnection(busAddress, &fd, &why);
    if (!conn) return nullptr;
    const std::string busName = busNameForVendedName(name);
    auto owner = BusProxy::nameOwner(conn, busName);
    if (!owner) {
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        return nullptr;
    }
    return std::make_shared<BusProxy>(conn, busName, *owner);
}

}  // namespace platform
