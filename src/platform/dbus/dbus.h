#pragma once
// GDBus helpers on the main loop: buses, method calls under a time-out, properties (read and
// watched through PropertiesChanged), signal subscriptions that accept a signal only from the
// peer that owns the name they were made for, and name watching.
//
// A well-known name can change hands and any peer may send a signal to us, so a subscription
// made for "org.example.Service" checks every signal's sender against the unique name that
// owns "org.example.Service" at that moment and drops the rest.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/gobject_ref.h"

namespace qv::dbus {

// A failed call: the remote error name when the peer answered with an error, else empty.
class DbusError : public std::runtime_error {
 public:
  DbusError(std::string errorName, const std::string& message) : DbusError("DbusError", std::move(errorName), message) {}
  const std::string& errorName() const { return errorName_; }

 protected:
  DbusError(const std::string& type, std::string errorName, const std::string& message)
      : std::runtime_error(type + ": " + (errorName.empty() ? message : errorName + ": " + message)),
        errorName_(std::move(errorName)) {}

 private:
  std::string errorName_;
};

// No answer within the call's time-out.
class DbusTimeout : public DbusError {
 public:
  explicit DbusTimeout(const std::string& message) : DbusError("DbusTimeout", {}, message) {}
};

// An owned GVariant (floating references are sunk).
class Variant {
 public:
  Variant() = default;
  // Takes over a reference the caller owns, or sinks a floating one.
  static Variant adopt(GVariant* value);
  static Variant retain(GVariant* value);
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant other) noexcept;
  ~Variant();

  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  std::string typeString() const;
  // The GVariant text form, for logs and tests.
  std::string print() const;

  // Typed reads; none when the value has another type. "v" boxes are looked through.
  std::optional<std::string> asString() const;  // s, o, g
  std::optional<bool> asBool() const;
  std::optional<std::int64_t> asInt64() const;  // any integer type (t only up to INT64_MAX)
  std::optional<double> asDouble() const;
  std::optional<std::vector<std::string>> asStringList() const;  // as, ao
  // Child of a tuple or array; none past the end or for other types.
  std::optional<Variant> child(std::size_t index) const;
  std::size_t childCount() const;
  // The value inside a "v" box (the value itself when it is no box).
  Variant unboxed() const;
  // An a{sv} dictionary as a map.
  std::optional<std::map<std::string, Variant>> asDictionary() const;

 private:
  explicit Variant(GVariant* value) : value_(value) {}
  GVariant* value_ = nullptr;
};

using Connection = async::GObjectRef<GDBusConnection>;

enum class BusType { session, system };

// The shared connection of the bus (the system bus honours DBUS_SYSTEM_BUS_ADDRESS, the
// session bus DBUS_SESSION_BUS_ADDRESS). Fails with DbusError when there is no such bus.
async::Future<Connection> getBus(BusType type);
// A private connection to the bus at `address` that does not end the process when closed.
async::Future<Connection> openBus(std::string address);

struct CallTarget {
  std::string destination;
  std::string path;
  std::string interfaceName;
  bool operator==(const CallTarget&) const = default;
};

// Calls the method; `parameters` is a tuple (a floating GVariant is taken over) or null.
// `replyType` ("(s)" and so on) is checked by GDBus when given. Fails with DbusTimeout when
// `timeout` passes (the call is cancelled), DbusError otherwise.
async::Future<Variant> call(const Connection& connection, const CallTarget& target, std::string method,
                            GVariant* parameters, std::optional<std::string> replyType = std::nullopt,
                            async::Duration timeout = std::chrono::seconds(5));

async::Future<Variant> getProperty(const Connection& connection, const CallTarget& target, std::string property,
                                   async::Duration timeout = std::chrono::seconds(5));
async::Future<std::map<std::string, Variant>> getAllProperties(const Connection& connection, const CallTarget& target,
                                                               async::Duration timeout = std::chrono::seconds(5));

// Watches the owner of a bus name. Callbacks run on the main loop; the first one (appeared or
// vanished) comes soon after construction. Destroying the watch stops it.
class NameWatch {
 public:
  NameWatch(const Connection& connection, std::string name,
            std::function<void(const std::string& uniqueOwner)> onAppeared = {}, std::function<void()> onVanished = {});
  ~NameWatch();
  NameWatch(NameWatch&&) noexcept;
  NameWatch& operator=(NameWatch&&) noexcept;
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

  // The unique name owning the name now; none while nobody does (or before the first answer).
  std::optional<std::string> owner() const;
  // True once the bus has told us whether the name has an owner.
  bool answered() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct Signal {
  std::string sender;  // the unique name that sent it
  std::string path;
  std::string interfaceName;
  std::string member;
  Variant parameters;
};

struct SignalMatch {
  // A unique name (":1.42") or a well-known name whose current owner alone is accepted.
  std::string sender;
  std::optional<std::string> path;
  std::optional<std::string> interfaceName;
  std::optional<std::string> member;
  std::optional<std::string> arg0;
};

// A signal subscription; destroying it unsubscribes.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  SignalSubscription(const Connection& connection, SignalMatch match, std::function<void(const Signal&)> onSignal);
  ~SignalSubscription();
  SignalSubscription(SignalSubscription&&) noexcept;
  SignalSubscription& operator=(SignalSubscription&&) noexcept;
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

  void cancel();
  // True once the sender's owner is known (always for a unique name): signals before that
  // cannot be checked and are dropped.
  bool senderKnown() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// PropertiesChanged of one interface of one object of the peer: the changed values and the
// names of the invalidated properties.
SignalSubscription watchProperties(
    const Connection& connection, const CallTarget& target,
    std::function<void(const std::map<std::string, Variant>& changed, const std::vector<std::string>& invalidated)>
        onChanged);

}  // namespace qv::dbus
