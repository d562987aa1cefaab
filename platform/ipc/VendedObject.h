#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

// Objects one process serves to the others of the same user under a name. An object offers named
// operations with typed arguments; a client finds it by name and calls them. In the serving process
// the proxy calls the object directly; other processes reach it over the user's session bus, and
// their calls run on the serving process's main run loop. Results are copies, never references.

// What an operation's arguments are; each travels as its own bus type (b, u, d, s, a{sv}), so a call
// with other types is refused before the object sees it.
enum class VendedArgumentKind { Bool, UInt32, Double, Text, Dictionary };

struct VendedArgument {
    VendedArgumentKind kind;
    Value value;
};

// An operation's answer: a value (null: none) or the reason it failed.
struct VendedReply {
    Value value;
    std::optional<std::string> error;
    static VendedReply failure(std::string why) { return VendedReply{Value(), std::move(why)}; }
    bool ok() const { return !error; }
};

struct VendedOperation {
    std::string name;
    std::vector<VendedArgumentKind> arguments;
    // The caller does not wait and gets no answer.
    bool oneWay = false;
    // Gets the arguments in order, already checked against `arguments`.
    std::function<VendedReply(const std::vector<Value>&)> handler;
};

struct VendedObject {
    std::vector<std::string> protocols;
    std::vector<VendedOperation> operations;
};

// Error names a bus client sees.
inline constexpr const char* kVendedErrorUnknownOperation = "com.velmora.VendedObject.Error.UnknownOperation";
inline constexpr const char* kVendedErrorInvalidArguments = "com.velmora.VendedObject.Error.InvalidArguments";
inline constexpr const char* kVendedErrorFailed = "com.velmora.VendedObject.Error.Failed";
// Too many calls, or too many bytes of answers, wait for the serving process; the call did not run.
inline constexpr const char* kVendedErrorBusy = "com.velmora.VendedObject.Error.Busy";
// Calls of one caller (a connection of another process) that may be unanswered at once (waiting for
// the serving process's main loop, running there, or their answers on the way to the bus); any
// program of the user may call as fast as it likes, and beyond this its calls are answered "busy" at
// once, while other callers are still served.
inline constexpr std::size_t kVendedMaxWaitingCalls = 256;
// Bytes of one caller's answers that may wait for the bus to take them (it takes them slowly while it
// is busy or while the caller reads slowly); beyond this, too, its calls are answered "busy" at once.
inline constexpr std::size_t kVendedMaxUnsentBytes = 256u << 10;
// Where the object sits on the bus.
inline constexpr const char* kVendedObjectPath = "/com/velmora/VendedObject";
inline constexpr const char* kVendedObjectInterface = "com.velmora.VendedObject";
inline constexpr const char* kVendedConformsMember = "ConformsToProtocol";

// Serves one root object under a name. Main thread.
class NamedConnection {
  public:
    // `busAddress`: the bus to serve on (empty: the session bus of the environment).
    explicit NamedConnection(std::optional<std::string> busAddress = std::nullopt);
    ~NamedConnection();
    NamedConnection(const NamedConnection&) = delete;
    NamedConnection& operator=(const NamedConnection&) = delete;

    void setRootObject(VendedObject object);
    // Serves the object under the name in this process and, when this user's session bus is
    // reachable, on it. False when the name is taken here or on the bus (it then serves here only,
    // or not at all).
    bool registerName(const std::string& name);
    bool isOnBus() const;
    // The most the bus connection had waiting to be sent when it looked, in bytes.
    std::size_t unsentPeak() const;
    // Bytes the bus connection has waiting to be sent now, as the bus library counts them.
    std::size_t unsentBytes() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

class VendedProxy {
  public:
    // The object vended under the name: served by this process, or else by another process on this
    // user's session bus; null when nobody serves it. `inThisProcess` false looks on the bus only.
    static std::shared_ptr<VendedProxy> rootProxyForName(const std::string& name,
                                                         std::optional<std::string> busAddress = std::nullopt,
                                                         bool inThisProcess = true);
    virtual ~VendedProxy() = default;

    virtual bool conformsToProtocol(const std::string& protocol) = 0;
    // Whether the serving object is still there.
    virtual bool connectionIsValid() = 0;
    // Runs the operation and waits for its answer. An error when the object
    // refused the call or the connection is gone.
    virtual VendedReply call(const std::string& operation, const std::vector<VendedArgument>& arguments) = 0;
    // Sends the call without waiting for it; false when it could not be sent.
    virtual bool callOneWay(const std::string& operation, const std::vector<VendedArgument>& arguments) = 0;
    virtual bool isLocal() const = 0;
};

// The bus name of a vended name: characters that bus names do not allow become "_".
std::string busNameForVendedName(const std::string& name);

}  // namespace platform
