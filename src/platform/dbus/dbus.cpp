/*
 * Turns GDBus's callback interface into futures and scoped watches, with GVariant values held by a
 * reference-counting wrapper. A method call is adopted into coroutine parameters, started through
 * the GIO bridge, raced against a time limit, and its failure is translated into DbusTimeout or
 * DbusError; property reads are such calls with a fixed reply type. Name watches and signal
 * subscriptions keep their state in a shared block that GDBus sees only through a weak pointer, so
 * dropping the last strong reference runs the destructor that unregisters it. A subscription to a
 * well-known name owns a name watch and consults its current owner for each incoming signal.
 */
#include "platform/dbus/dbus.h"

#include <fmt/format.h>

#include "platform/async/cancel_token.h"
#include "platform/async/errors.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"

namespace qv::dbus {

using async::Future;

// ---- Variant ----------------------------------------------------------------------------------

Variant Variant::adopt(GVariant* value) {
  // A fresh value from g_variant_new is floating and belongs to nobody, so it is sunk into a
  // reference of our own. A value that is not floating brings the caller's reference, and taking
  // another here would leak it.
  if (value && g_variant_is_floating(value)) g_variant_ref_sink(value);
  return Variant(value);
}

// Unlike adopt(), this leaves the caller's reference alone: g_variant_ref_sink adds one to an
// ordinary value and sinks a floating one, so either way the wrapper owns exactly the reference it
// later drops.
Variant Variant::retain(GVariant* value) { return Variant(value ? g_variant_ref_sink(value) : nullptr); }

Variant::Variant(const Variant& other) : value_(other.value_ ? g_variant_ref(other.value_) : nullptr) {}
Variant::Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
// The argument is taken by value, so it is already a copy or a moved-from source; after the swap
// its destructor releases the old value. Self-assignment therefore needs no check.
Variant& Variant::operator=(Variant other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}
Variant::~Variant() {
  if (value_) g_variant_unref(value_);
}

std::string Variant::typeString() const { return value_ ? g_variant_get_type_string(value_) : ""; }

std::string Variant::print() const {
  if (!value_) return "";
  // TRUE adds type annotations where the text alone would be ambiguous, so an unsigned 5 prints as
  // "uint32 5" rather than "5".
  gchar* text = g_variant_print(value_, TRUE);
  std::string out(text);
  g_free(text);
  return out;
}

// Peels nested boxes until something else is inside: a "v" holding a "v" holding "s" yields the
// "s". g_variant_get_variant returns a new reference, so the inner value outlives the box that the
// assignment releases. A null value comes back null.
Variant Variant::unboxed() const {
  Variant v = *this;
  while (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v = Variant(g_variant_get_variant(v.get()));
  return v;
}

std::optional<std::string> Variant::asString() const {
  const Variant v = unboxed();
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(v.get(), G_VARIANT_TYPE_SIGNATURE)) {
    // The returned pointer belongs to the GVariant, so the text is copied before v goes away.
    return std::string(g_variant_get_string(v.get(), nullptr));
  }
  return std::nullopt;
}

std::optional<bool> Variant::asBool() const {
  const Variant v = unboxed();
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(v.get()) != FALSE;
}

// Each width needs its own getter, because GLib's getters require the exact type and do not
// convert. Booleans, doubles and handles ("h") give none.
std::optional<std::int64_t> Variant::asInt64() const {
  const Variant v = unboxed();
  if (!v) return std::nullopt;
  GVariant* g = v.get();
  if (g_variant_is_of_type(g, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(g);
  if (g_variant_is_of_type(g, G_VARIANT_TYPE_INT16)) return g_variant_get_int16(g);
  if (g_variant_is_of_type(g, G_VARIANT_TYPE_UINT16)) return g_variant_get_uint16(g);
  if (g_variant_is_of_type(g, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(g);
  if (g_variant_is_of_type(g, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(g);
  if (g_variant_is_of_type(g, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(g);
  if (g_variant_is_of_type(g, G_VARIANT_TYPE_UINT64)) {
    const guint64 u = g_variant_get_uint64(g);
    // A value above INT64_MAX would turn negative in the cast: 9223372036854775807 is returned,
    // 9223372036854775808 gives none.
    if (u > static_cast<guint64>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<double> Variant::asDouble() const {
  const Variant v = unboxed();
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_DOUBLE)) return std::nullopt;
  return g_variant_get_double(v.get());
}

std::optional<std::vector<std::string>> Variant::asStringList() const {
  const Variant v = unboxed();
  if (!v) return std::nullopt;
  if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING_ARRAY) &&
      !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
    return std::nullopt;
  }
  // An empty array yields an empty vector, which callers can tell from the none given for a wrong
  // type.
  std::vector<std::string> out;
  const gsize n = g_variant_n_children(v.get());
  for (gsize i = 0; i < n; ++i) {
    // g_variant_get_child_value hands out a new reference for each item, so it is dropped again
    // once the string is copied.
    GVariant* item = g_variant_get_child_value(v.get(), i);
    out.emplace_back(g_variant_get_string(item, nullptr));
    g_variant_unref(item);
  }
  return out;
}

// Works on the value itself, not on what a box holds: a "v" counts as a container with one child.
// The container test comes first because g_variant_n_children may not be called on a plain string
// or number.
std::size_t Variant::childCount() const {
  if (!value_ || !g_variant_is_container(value_)) return 0;
  return g_variant_n_children(value_);
}

// childCount() is 0 for null and for non-containers, so the one bounds test covers those too. The
// child arrives with its own reference and can outlive the parent.
std::optional<Variant> Variant::child(std::size_t index) const {
  if (index >= childCount()) return std::nullopt;
  return Variant(g_variant_get_child_value(value_, index));
}

std::optional<std::map<std::string, Variant>> Variant::asDictionary() const {
  const Variant v = unboxed();
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  std::map<std::string, Variant> out;
  // In the format "{&sv}" the key is borrowed from the dictionary and the value is a new
  // reference, which the Variant built in the loop takes over; nothing is freed by hand. If a key
  // appears twice, emplace keeps the first entry.
  GVariantIter iter;
  g_variant_iter_init(&iter, v.get());
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) out.emplace(key, Variant(value));
  return out;
}

// ---- errors -----------------------------------------------------------------------------------

namespace {

// Folds the several codes that mean "no answer" into DbusTimeout, and everything else into
// DbusError. It returns the exception instead of throwing, so callers choose where to raise it.
std::exception_ptr mapFailure(const async::GioError& e) {
  if (e.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || e.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      e.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) || e.matches(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    return std::make_exception_ptr(DbusTimeout(e.message()));
  }
  // GLib's helpers for remote errors work on a GError, so one is rebuilt from the stored domain,
  // code and message. The name must be read before stripping, since stripping removes it:
  // "GDBus.Error:org.example.Failed: no disk" becomes the name "org.example.Failed" and the
  // message "no disk". Without a remote name, the name stays empty.
  GError* error = g_error_new_literal(e.domain(), e.code(), e.message().c_str());
  gchar* remote = g_dbus_error_get_remote_error(error);
  std::string name = remote ? remote : "";
  g_free(remote);
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message;
  g_error_free(error);
  return std::make_exception_ptr(DbusError(std::move(name), message));
}

// Awaits `work` under `limit`; on the limit the work is cancelled through `token`.
template <class T>
Future<T> bounded(Future<T> work, async::CancelToken token, async::Duration limit, std::string what) {
  // When the limit wins, the coroutine stops waiting for the work, which can still fail later
  // through the cancellation. This handler takes note of that late outcome.
  work.onComplete([](const Future<T>& done) { (void)done.error(); });
  auto limited = async::timeout(work, limit);
  std::exception_ptr failure;
  bool timedOut = false;
  try {
    // Success leaves here; the code after the try runs only once one of the two handlers has
    // recorded a failure. Other exception types pass through unchanged.
    co_return co_await limited;
  } catch (const async::TimeoutError&) {
    timedOut = true;
  } catch (const async::GioError& e) {
    failure = mapFailure(e);
  }
  if (timedOut) {
    // Cancelling makes GIO give up the pending call. It tells the peer nothing, so a method that
    // timed out may still have taken effect there.
    token.cancel("D-Bus time-out");
    // With a 5 second limit the text reads "org.example.Iface.Get got no answer within 5000 ms".
    failure = std::make_exception_ptr(DbusTimeout(fmt::format(
        "{} got no answer within {} ms", what, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())));
  }
  std::rethrow_exception(failure);
}

Future<Connection> getBusImpl(GBusType type) {
  auto getting = async::gioCall(
      [type](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { g_bus_get(type, c, cb, d); },
      [](GObject*, GAsyncResult* r, GError** e) { return Connection::adopt(g_bus_get_finish(r, e)); });
  try {
    co_return co_await getting;
  } catch (const async::GioError& e) {
    std::rethrow_exception(mapFailure(e));
  }
}

// The start function holds a reference to address, which lives in this coroutine's frame and stays
// valid while the connection is being opened.
Future<Connection> openBusImpl(std::string address) {
  auto opening = async::gioCall(
      [&address](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        // Authentication as a client is needed before any message can pass, and the message-bus
        // flag makes GDBus send the Hello call that obtains a unique name.
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, c, cb, d);
      },
      [](GObject*, GAsyncResult* r, GError** e) { return Connection::adopt(g_dbus_connection_new_for_address_finish(r, e)); });
  try {
    co_return co_await opening;
  } catch (const async::GioError& e) {
    std::rethrow_exception(mapFailure(e));
  }
}

// Everything is taken by value because the caller's references may be gone before the reply
// arrives. The start function captures these parameters by reference, which holds as long as this
// frame does.
Future<Variant> callImpl(Connection connection, CallTarget target, std::string method, Variant parameters,
                         std::optional<std::string> replyType, async::Duration timeout) {
  async::CancelToken token;
  auto work = async::gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        // The parameters were already sunk, so GDBus takes its own reference and the Variant keeps
        // ours. G_MAXINT switches off GDBus's own time-out, leaving the limit in bounded() as the
        // one clock on our side.
        g_dbus_connection_call(connection.get(), target.destination.c_str(), target.path.c_str(),
                               target.interfaceName.c_str(), method.c_str(), parameters.get(),
                               replyType ? G_VARIANT_TYPE(replyType->c_str()) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                               G_MAXINT, c, cb, d);
      },
      [](GObject* source, GAsyncResult* r, GError** e) {
        return Variant::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, e));
      },
      token);
  auto answered = bounded(work, token, timeout, fmt::format("{}.{}", target.interfaceName, method));
  co_return co_await answered;
}

void afterCallback() { async::detail::afterMainLoopCallback(); }

// GDBus may still deliver a callback that was queued before the unsubscribe, so callbacks
// reach their state only through a weak reference that GDBus frees when it is done.
template <class S>
gpointer weakData(const std::shared_ptr<S>& state) {
  // Ownership of this heap object passes to GDBus, which must be given freeWeakData with the same
  // S to delete it. A strong pointer here would keep the state alive forever, as its destructor is
  // what ends the registration.
  return new std::weak_ptr<S>(state);
}
template <class S>
void freeWeakData(gpointer data) {
  delete static_cast<std::weak_ptr<S>*>(data);
}
// Gives null once the state is gone. Otherwise the result keeps the state alive for the whole
// callback, even if user code destroys the watch or subscription from inside it.
template <class S>
std::shared_ptr<S> lockData(gpointer data) {
  return static_cast<std::weak_ptr<S>*>(data)->lock();
}

// These functions are called from GLib's C code, which an exception must not unwind through, so a
// throwing user callback is reported instead.
template <class F>
void guardedCall(F&& fn) {
  try {
    fn();
  } catch (...) {
    async::reportUncaughtError(std::current_exception());
  }
}

}  // namespace

Future<Connection> getBus(BusType type) {
  return getBusImpl(type == BusType::session ? G_BUS_TYPE_SESSION : G_BUS_TYPE_SYSTEM);
}

Future<Connection> openBus(std::string address) { return openBusImpl(std::move(address)); }

Future<Variant> call(const Connection& connection, const CallTarget& target, std::string method, GVariant* parameters,
                     std::optional<std::string> replyType, async::Duration timeout) {
  // A floating tuple is sunk right here, before any coroutine code, so its ownership is settled
  // even if the call fails.
  return callImpl(connection, target, std::move(method), Variant::adopt(parameters), std::move(replyType), timeout);
}

namespace {
Future<Variant> getPropertyImpl(Connection connection, CallTarget target, std::string property, async::Duration timeout) {
  auto reading = call(connection, {target.destination, target.path, "org.freedesktop.DBus.Properties"}, "Get",
                      g_variant_new("(ss)", target.interfaceName.c_str(), property.c_str()), "(v)", timeout);
  const Variant reply = co_await reading;
  // GDBus has checked the reply against "(v)", so child 0 exists whenever this line is reached.
  // The caller gets the property's value without its box.
  co_return reply.child(0)->unboxed();
}

Future<std::map<std::string, Variant>> getAllImpl(Connection connection, CallTarget target, async::Duration timeout) {
  auto reading = call(connection, {target.destination, target.path, "org.freedesktop.DBus.Properties"}, "GetAll",
                      g_variant_new("(s)", target.interfaceName.c_str()), "(a{sv})", timeout);
  const Variant reply = co_await reading;
  // The reply type "(a{sv})" guarantees the child; an object without properties gives an empty
  // map.
  co_return reply.child(0)->asDictionary().value_or(std::map<std::string, Variant>{});
}
}  // namespace

Future<Variant> getProperty(const Connection& connection, const CallTarget& target, std::string property,
                            async::Duration timeout) {
  return getPropertyImpl(connection, target, std::move(property), timeout);
}

Future<std::map<std::string, Variant>> getAllProperties(const Connection& connection, const CallTarget& target,
                                                        async::Duration timeout) {
  return getAllImpl(connection, target, timeout);
}

// ---- name watching ----------------------------------------------------------------------------

struct NameWatch::State {
  Connection connection;
  std::string name;
  std::function<void(const std::string&)> onAppeared;
  std::function<void()> onVanished;
  guint id = 0;
  std::optional<std::string> owner;
  bool answered = false;

  ~State() {
    if (id) g_bus_unwatch_name(id);
  }

  static void appeared(GDBusConnection*, const gchar*, const gchar* uniqueOwner, gpointer data) {
    auto self = lockData<State>(data);
    if (!self) return;
    // The owner is stored before the user callback runs, so owner() called from inside it already
    // returns the new name.
    self->owner = uniqueOwner;
    self->answered = true;
    if (self->onAppeared) guardedCall([&] { self->onAppeared(uniqueOwner); });
    afterCallback();
  }
  static void vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = lockData<State>(data);
    if (!self) return;
    // Both conditions are read before the state is overwritten. If the name is absent at the
    // start, had is false and first is true, so it is reported; a second vanished report then
    // finds both false and stays silent.
    const bool had = self->owner.has_value();
    self->owner.reset();
    const bool first = !self->answered;
    self->answered = true;
    // The first answer is reported either way; later ones only on a real change.
    if (self->onVanished && (had || first)) guardedCall([&] { self->onVanished(); });
    afterCallback();
  }
};

NameWatch::NameWatch(const Connection& connection, std::string name,
                     std::function<void(const std::string&)> onAppeared, std::function<void()> onVanished)
    : state_(std::make_shared<State>()) {
  // The state is complete before the watch is registered, since GDBus reports into it from then
  // on.
  state_->connection = connection;
  state_->name = std::move(name);
  state_->onAppeared = std::move(onAppeared);
  state_->onVanished = std::move(onVanished);
  state_->id = g_bus_watch_name_on_connection(connection.get(), state_->name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &State::appeared, &State::vanished, weakData(state_),
                                              &freeWeakData<State>);
}

NameWatch::~NameWatch() = default;
NameWatch::NameWatch(NameWatch&&) noexcept = default;
NameWatch& NameWatch::operator=(NameWatch&&) noexcept = default;

// A moved-from watch has no state and answers as one that knows no owner.
std::optional<std::string> NameWatch::owner() const { return state_ ? state_->owner : std::nullopt; }
bool NameWatch::answered() const { return state_ && state_->answered; }

// ---- signals ----------------------------------------------------------------------------------

struct SignalSubscription::State {
  // Held so that the connection still exists when the subscription has to be removed from it.
  Connection connection;
  SignalMatch match;
  std::function<void(const Signal&)> onSignal;
  guint id = 0;
  std::optional<NameWatch> ownerWatch;  // for a well-known sender

  ~State() { unsubscribe(); }
  // Can be called repeatedly: the zeroed id stops a second removal, and also makes received() drop
  // callbacks that were already queued.
  void unsubscribe() {
    if (id) g_dbus_connection_signal_unsubscribe(connection.get(), id);
    id = 0;
    ownerWatch.reset();
  }

  // For a subscription to "org.example.Service" owned by ":1.42", a signal from ":1.42" passes and
  // one from ":1.57" is dropped. While the owner is unknown, nothing passes. A message without a
  // sender cannot be checked and is refused.
  bool acceptsSender(const char* sender) const {
    if (!sender) return false;
    if (!ownerWatch) return match.sender == sender;  // a unique name, or the bus itself
    const auto owner = ownerWatch->owner();
    return owner && *owner == sender;
  }

  static void received(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                       const gchar* member, GVariant* parameters, gpointer data) {
    auto self = lockData<State>(data);
    // The id is tested before the sender because unsubscribing also removes ownerWatch, after
    // which acceptsSender() would compare against the wrong kind of name.
    if (!self || !self->id || !self->acceptsSender(sender)) return;
    // GDBus lends the parameters only for the duration of the callback, so a reference is taken
    // and the handler may keep its copy of the signal.
    Signal signal{sender, path ? path : "", iface ? iface : "", member ? member : "", Variant::retain(parameters)};
    guardedCall([&] { self->onSignal(signal); });
    afterCallback();
  }
};

SignalSubscription::SignalSubscription(const Connection& connection, SignalMatch match,
                                       std::function<void(const Signal&)> onSignal)
    : state_(std::make_shared<State>()) {
  state_->connection = connection;
  state_->match = std::move(match);
  state_->onSignal = std::move(onSignal);
  const std::string& sender = state_->match.sender;
  // Messages carry the sender's unique name, so a well-known name needs a watch to translate it.
  // Names starting with ':' are unique already, and the bus signs its own signals as
  // "org.freedesktop.DBus", so both compare directly.
  if (!sender.empty() && sender.front() != ':' && sender != "org.freedesktop.DBus") {
    state_->ownerWatch.emplace(connection, sender);
  }
  // An absent field becomes null, which GDBus treats as "match anything". The pointers refer to
  // strings in the state, so they stay valid through the subscribe call.
  auto opt = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
  // The sender is checked here, against the owner we track, rather than left to the match
  // rule: the rule does not stop a peer from sending a signal to us directly.
  state_->id = g_dbus_connection_signal_subscribe(connection.get(), nullptr, opt(state_->match.interfaceName),
                                                  opt(state_->match.member), opt(state_->match.path),
                                                  opt(state_->match.arg0), G_DBUS_SIGNAL_FLAGS_NONE, &State::received,
                                                  weakData(state_), &freeWeakData<State>);
}

SignalSubscription::~SignalSubscription() = default;
SignalSubscription::SignalSubscription(SignalSubscription&&) noexcept = default;
SignalSubscription& SignalSubscription::operator=(SignalSubscription&& other) noexcept {
  if (this != &other) {
    // Unsubscribes explicitly rather than relying on the destructor, because a running callback
    // may still hold the old state and would delay its end.
    if (state_) state_->unsubscribe();
    state_ = std::move(other.state_);
  }
  return *this;
}

void SignalSubscription::cancel() {
  if (state_) state_->unsubscribe();
}

// False after cancel() or a move, and false again whenever the watched name loses its owner.
bool SignalSubscription::senderKnown() const {
  if (!state_ || !state_->id) return false;
  return !state_->ownerWatch || state_->ownerWatch->owner().has_value();
}

SignalSubscription watchProperties(
    const Connection& connection, const CallTarget& target,
    std::function<void(const std::map<std::string, Variant>&, const std::vector<std::string>&)> onChanged) {
  // The first argument of PropertiesChanged is the interface name, so matching arg0 limits the
  // signals to the interface asked for.
  SignalMatch match{target.destination, target.path, std::string("org.freedesktop.DBus.Properties"),
                    std::string("PropertiesChanged"), target.interfaceName};
  return SignalSubscription(connection, std::move(match), [onChanged = std::move(onChanged)](const Signal& s) {
    // Any peer can put any arguments in a signal. Checking the full signature first guarantees
    // that children 1 and 2 exist, which the dereferences below depend on.
    if (s.parameters.typeString() != "(sa{sv}as)") return;
    const auto changed = s.parameters.child(1)->asDictionary().value_or(std::map<std::string, Variant>{});
    const auto invalidated = s.parameters.child(2)->asStringList().value_or(std::vector<std::string>{});
    onChanged(changed, invalidated);
  });
}

}  // namespace qv::dbus
