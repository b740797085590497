/*
 * Shows notifications through the session bus's notification server and turns the signals that
 * come back into payloads. initialise stores the settings and the callback, opens the connection
 * and subscribes to signals; show needs that connection and fails without it. A show first asks
 * for the server's capabilities, then sends Notify to the peer that answered and files the
 * returned id in State::shown. A later signal is matched against that queue by sender and id: an
 * activation removes the entry and calls the callback, a close just removes it. Running coroutines
 * share ownership of State, while the signal subscription holds a weak reference.
 */
#include "desktop/notifications/desktop_notifier.h"

#include <deque>

#include "platform/async/errors.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/microtask.h"

namespace qv {

namespace {

// A notification that lingers unseen still leaves room for the newest ones.
constexpr std::size_t kRememberedNotifications = 128;
// Applies to each call separately. A show makes two calls in turn, so a slow server can hold it
// for about 20 seconds.
constexpr int kCallTimeoutMs = 10000;

// One notification awaiting its activation or close. server and serverId form the key together,
// since two servers can give out the same number.
struct Shown {
  std::string server;  // the unique name that answered our Notify
  std::uint32_t serverId = 0;
  std::int32_t ourId = 0;
  std::optional<std::string> payload;
};

}  // namespace

struct DbusDesktopNotifier::State {
  Connector connect;
  std::string appName;
  DesktopNotificationSettings settings;
  NotificationResponse onResponse;
  dbus::Connection connection;
  // 0 while there is no subscription; an id is valid only on the connection that issued it.
  guint signals = 0;
  // Oldest first, so trimming from the front drops the oldest entry.
  std::deque<Shown> shown;

  ~State() {
    if (signals && connection) g_dbus_connection_signal_unsubscribe(connection.get(), signals);
  }

  void onSignal(const gchar* sender, const gchar* member, GVariant* parameters) {
    if (!sender || !member) return;
    const std::string name(member);
    // The type is checked before unpacking because g_variant_get requires a matching format, and a
    // signal's sender chooses its own parameters.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      // "&s" borrows the string from parameters, so action must not be freed or kept beyond this
      // call.
      g_variant_get(parameters, "(u&s)", &id, &action);
      // Another action key leaves the entry in place, so the default action can still arrive for
      // it later.
      if (std::string_view(action) != kDefaultActionKey) return;
      auto it = find(sender, id);
      if (it == shown.end()) return;
      // The payload is copied out because erasing destroys it. The entry goes before the callback
      // runs, so a repeated signal finds nothing and the callback may change the queue freely.
      auto payload = it->payload;
      shown.erase(it);
      if (onResponse) onResponse(payload);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto it = find(sender, id);
      if (it != shown.end()) shown.erase(it);
    }
  }

  std::deque<Shown>::iterator find(std::string_view sender, std::uint32_t serverId) {
    // A linear scan is enough, as remember keeps the queue at 128 entries or fewer.
    for (auto it = shown.begin(); it != shown.end(); ++it) {
      if (it->serverId == serverId && it->server == sender) return it;
    }
    return shown.end();
  }

  void remember(Shown entry) {
    // A server may hand an id out again once it is closed; the newer notification wins.
    auto it = find(entry.server, entry.serverId);
    if (it != shown.end()) shown.erase(it);
    shown.push_back(std::move(entry));
    while (shown.size() > kRememberedNotifications) shown.pop_front();
  }
};

namespace {

// Locking the weak reference keeps State alive until the handler returns, even if the callback
// lets go of the notifier.
void signalTrampoline(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                      GVariant* parameters, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<DbusDesktopNotifier::State>*>(data);
  auto handle = async::guarded([&] {
    if (auto state = weak->lock()) state->onSignal(sender, member, parameters);
  });
  handle();
  async::detail::afterMainLoopCallback();
}

// GDBus calls this once the subscription is gone; it frees the weak_ptr allocated in
// initialiseImpl.
void freeWeak(gpointer data) { delete static_cast<std::weak_ptr<DbusDesktopNotifier::State>*>(data); }

// The sender travels with the body because showImpl addresses Notify to it and later checks
// signals against it.
struct Reply {
  std::string sender;
  dbus::Variant body;
};

// A method call whose answer tells who gave it.
async::Future<Reply> sendCall(dbus::Connection connection, std::string destination, std::string method,
                              dbus::Variant parameters) {
  auto message = async::GObjectRef<GDBusMessage>::adopt(
      g_dbus_message_new_method_call(destination.c_str(), kNotificationsPath, kNotificationsInterface, method.c_str()));
  if (parameters) g_dbus_message_set_body(message.get(), parameters.get());
  auto sending = async::gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_dbus_connection_send_message_with_reply(connection.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, c, cb, d);
      },
      [](GObject* source, GAsyncResult* r, GError** e) {
        return async::GObjectRef<GDBusMessage>::adopt(
            g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), r, e));
      });
  async::GObjectRef<GDBusMessage> reply;
  try {
    reply = co_await sending;
  } catch (const async::GioError& e) {
    // A failure to get any reply, such as a timeout, carries no D-Bus error name, so the name
    // stays empty.
    throw dbus::DbusError({}, e.what());
  }
  GError* error = nullptr;
  // An error reply is still a delivered message, so the finish call succeeds and the error has to
  // be looked for here.
  if (g_dbus_message_to_gerror(reply.get(), &error)) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string remoteName = remote ? remote : "";
    g_free(remote);
    std::string text = error->message;
    g_error_free(error);
    throw dbus::DbusError(remoteName, text);
  }
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  // The body belongs to the reply message, which is released when this coroutine ends, so it needs
  // a reference of its own.
  co_return Reply{sender ? sender : "", dbus::Variant::retain(g_dbus_message_get_body(reply.get()))};
}

GVariant* notifyParameters(const std::string& appName, const std::string& icon, const std::string& title,
                           const std::string& body, const DesktopNotificationDetails& details) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are a flat list of key and label pairs; this key is the one onSignal compares with.
  g_variant_builder_add(&actions, "s", kDefaultActionKey);
  g_variant_builder_add(&actions, "s", details.defaultActionLabel.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(details.resident));
  g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(details.transient));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(details.suppressSound));
  if (!icon.empty()) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(icon.c_str()));
  // The 0 is the id to replace, meaning a new notification each time. g_variant_new consumes both
  // builders, so neither is cleared here.
  return g_variant_new("(susssasa{sv}i)", appName.c_str(), 0u, icon.c_str(), title.c_str(), body.c_str(), &actions,
                       &hints, details.expireTimeout);
}

std::string iconUri(const std::string& path) {
  if (path.empty()) return {};
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The subscription gets a weak_ptr because State holds the connection and the connection holds the
// callback data; a strong one would form a cycle and ~State would not run.
async::Future<void> initialiseImpl(std::shared_ptr<DbusDesktopNotifier::State> state) {
  auto connecting = state->connect ? state->connect() : dbus::getBus(dbus::BusType::session);
  dbus::Connection connection = co_await connecting;
  // On a repeated initialise the old subscription is removed from its own connection before that
  // connection is replaced, otherwise signals could be handled twice.
  if (state->signals && state->connection) g_dbus_connection_signal_unsubscribe(state->connection.get(), state->signals);
  state->connection = connection;
  // Every sender: the check against the answering server is ours, per notification.
  state->signals = g_dbus_connection_signal_subscribe(
      connection.get(), nullptr, kNotificationsInterface, nullptr, kNotificationsPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, signalTrampoline, new std::weak_ptr<DbusDesktopNotifier::State>(state), freeWeak);
}

async::Future<void> showImpl(std::shared_ptr<DbusDesktopNotifier::State> state, std::int32_t id, std::string title,
                             std::string body, DesktopNotificationDetails details, std::optional<std::string> payload) {
  if (!state->connection) throw std::runtime_error("the notification server is not set up");
  // A copy, so both calls use the same connection even if initialise replaces the stored one
  // during a wait.
  const dbus::Connection connection = state->connection;
  auto asking = sendCall(connection, kNotificationsBusName, "GetCapabilities", {});
  const Reply capabilities = co_await asking;
  bool markup = false;
  // The list is the first member of the reply tuple. A missing or differently typed one counts as
  // no markup support.
  if (auto list = capabilities.body.child(0).value_or(dbus::Variant()).asStringList()) {
    for (const auto& c : *list) markup = markup || c == "body-markup";
  }
  // Without "body-markup" a server would show the entities literally, so the text is then left
  // alone.
  if (markup) body = escapeNotificationMarkup(body);
  // The server that answered is asked to show it, so the answer and its id are that server's.
  const std::string server = capabilities.sender.empty() ? std::string(kNotificationsBusName) : capabilities.sender;
  auto notifying = sendCall(connection, server, "Notify",
                            dbus::Variant::adopt(notifyParameters(state->appName, iconUri(state->settings.defaultIconPath),
                                                                  title, body, details)));
  const Reply answer = co_await notifying;
  const auto serverId = answer.body.child(0).value_or(dbus::Variant()).asInt64();
  // Both parts are needed: without an id or a sender no later signal could be matched to this
  // entry.
  if (!serverId || answer.sender.empty()) throw dbus::DbusError({}, "the notification server gave no id");
  state->remember(Shown{answer.sender, static_cast<std::uint32_t>(*serverId), id, std::move(payload)});
}

}  // namespace

// A single pass over the input, so the "&" of an added entity is not escaped again: "a<b" becomes
// "a&lt;b", while an incoming "&lt;" becomes "&amp;lt;".
std::string escapeNotificationMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

DbusDesktopNotifier::DbusDesktopNotifier(Connector connect, std::string appName)
    : state_(std::make_shared<State>()) {
  state_->connect = std::move(connect);
  state_->appName = std::move(appName);
}

DbusDesktopNotifier::~DbusDesktopNotifier() = default;

async::Future<void> DbusDesktopNotifier::initialise(DesktopNotificationSettings settings,
                                                    NotificationResponse onResponse) {
  // Settings and callback are replaced at once, before the connection is open, and stay replaced
  // if opening fails.
  state_->settings = std::move(settings);
  state_->onResponse = std::move(onResponse);
  return initialiseImpl(state_);
}

async::Future<void> DbusDesktopNotifier::show(std::int32_t id, std::string title, std::string body,
                                              DesktopNotificationDetails details, std::optional<std::string> payload) {
  return showImpl(state_, id, std::move(title), std::move(body), std::move(details), std::move(payload));
}

std::size_t DbusDesktopNotifier::shownCount() const { return state_->shown.size(); }

}  // namespace qv
