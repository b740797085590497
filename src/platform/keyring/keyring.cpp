#include "platform/keyring/keyring.h"

#include <fmt/format.h>

#include "platform/async/cancel_token.h"
#include "platform/async/errors.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/timer.h"
#include "platform/keyring/secret_library.h"

namespace qv::keyring {

SecretLibrary& clientSecret() {
  static SecretLibrary library(kSecretLibrary);
  return library;
}

void openLibraryInBackground() { clientSecret().openInBackground(); }

namespace {

// Past the first call of an attempt (ensureService), the library is open.
const SecretFunctions& fn() { return clientSecret().functions(); }

// SECRET_SERVICE(), with the type function from the opened library.
SecretService* asService(GObject* source) {
  return G_TYPE_CHECK_INSTANCE_CAST(source, fn().secret_service_get_type(), SecretService);
}

}  // namespace

using async::Future;
using async::GObjectRef;

struct Keyring::State {
  std::string schemaName;
  SecretSchema* schema = nullptr;
  GObjectRef<SecretService> service;  // kept once it answered

  ~State() {
    if (schema) fn().secret_schema_unref(schema);
  }
};

namespace {

using StatePtr = std::shared_ptr<Keyring::State>;

struct Attributes {
  GHashTable* table;
  explicit Attributes(GHashTable* t) : table(t) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

std::shared_ptr<Attributes> attributesFor(const StatePtr& s, const std::string& key) {
  return std::make_shared<Attributes>(fn().secret_attributes_build(s->schema, "key", key.c_str(), nullptr));
}

// The reading of a GIO failure as one of the keyring's failures.
std::exception_ptr mapFailure(const async::GioError& e) {
  const std::string detail = fmt::format("{} ({} {})", e.message(), e.domainName(), e.code());
  if (e.domain() == fn().secret_error_get_quark() && e.code() == SECRET_ERROR_IS_LOCKED) {
    return std::make_exception_ptr(KeyringLocked(detail));
  }
  if (e.domain() == G_DBUS_ERROR) {
    switch (e.code()) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_DISCONNECTED:
        return std::make_exception_ptr(SecretServiceUnavailable(detail));
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return std::make_exception_ptr(KeyringTimeout(detail));
      default:
        return std::make_exception_ptr(KeyringRefused(detail));
    }
  }
  if (e.domain() == G_IO_ERROR) {
    if (e.code() == G_IO_ERROR_TIMED_OUT) return std::make_exception_ptr(KeyringTimeout(detail));
    // A prompt the user dismissed ends as "cancelled" without our asking.
    if (e.code() == G_IO_ERROR_CANCELLED) return std::make_exception_ptr(KeyringRefused(detail));
    // No bus to connect to, or the connection went away.
    return std::make_exception_ptr(SecretServiceUnavailable(detail));
  }
  if (e.domain() == fn().secret_error_get_quark()) return std::make_exception_ptr(KeyringRefused(detail));
  // The session bus could not even be launched.
  if (e.domain() == G_SPAWN_ERROR) return std::make_exception_ptr(SecretServiceUnavailable(detail));
  return std::make_exception_ptr(KeyringError(detail));
}

// The bus's unique name of the keyring daemon now, empty when none owns the service's name.
Future<std::string> serviceOwner(GObjectRef<SecretService> service, async::CancelToken token) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
  auto asking = async::gioCall(
      [bus](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, c, cb, d);
      },
      [](GObject* source, GAsyncResult* r, GError** e) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, e);
        if (!reply) return std::string();
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string name = owner ? owner : "";
        g_variant_unref(reply);
        return name;
      },
      token);
  try {
    co_return co_await asking;
  } catch (const async::GioError&) {
    co_return std::string();
  }
}

// The daemon libsecret's service last spoke with, for the whole process (the library keeps one
// service for it, with the session it opened).
std::string& lastServiceOwner() {
  static std::string owner;
  return owner;
}

Future<GObjectRef<SecretService>> ensureService(StatePtr s, async::CancelToken token) {
  // Keyrings are made at start, their first call comes later: the library (and the schema,
  // which is its object) only then. Throws SecretServiceUnavailable without it.
  if (!s->schema) {
    s->schema = fn().secret_schema_new(s->schemaName.c_str(), SECRET_SCHEMA_NONE, "key", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                       nullptr);
  }
  for (;;) {
    GObjectRef<SecretService> service = s->service;
    if (!service) {
      auto getting = async::gioCall(
          [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            fn().secret_service_get(SECRET_SERVICE_NONE, c, cb, d);
          },
          [](GObject*, GAsyncResult* r, GError** e) {
            return GObjectRef<SecretService>::adopt(fn().secret_service_get_finish(r, e));
          },
          token);
      service = co_await getting;
    }
    auto asking = serviceOwner(service, token);
    const std::string owner = co_await asking;
    std::string& known = lastServiceOwner();
    if (known.empty() || owner.empty() || owner == known) {
      if (!owner.empty()) known = owner;
      s->service = service;
      co_return service;
    }
    // The keyring daemon was started again (it crashed, or the session's keyring was replaced):
    // the new one does not know the session libsecret opened with the old one, and secrets would
    // read as empty. The library's service is made afresh.
    known.clear();
    s->service = {};
    fn().secret_service_disconnect();
  }
}

struct Found {
  bool anyLocked = false;
  bool anyUnlocked = false;
  std::optional<std::string> secret;  // of the first unlocked item
};

// Searches without unlocking, so a locked item is reported as such and nothing prompts.
Future<Found> search(GObjectRef<SecretService> service, StatePtr s, std::string key, bool loadSecrets,
                     async::CancelToken token) {
  auto attributes = attributesFor(s, key);
  const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  auto searching = async::gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        fn().secret_service_search(service.get(), s->schema, attributes->table, static_cast<SecretSearchFlags>(flags),
                                   c, cb, d);
      },
      [](GObject* source, GAsyncResult* r, GError** e) {
        GList* items = fn().secret_service_search_finish(asService(source), r, e);
        Found found;
        for (GList* l = items; l; l = l->next) {
          auto* item = G_TYPE_CHECK_INSTANCE_CAST(l->data, fn().secret_item_get_type(), SecretItem);
          if (fn().secret_item_get_locked(item)) {
            found.anyLocked = true;
            continue;
          }
          found.anyUnlocked = true;
          if (found.secret) continue;
          if (SecretValue* value = fn().secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = fn().secret_value_get(value, &length);
            found.secret = std::string(bytes ? bytes : "", length);
            fn().secret_value_unref(value);
          }
        }
        g_list_free_full(items, g_object_unref);
        return found;
      },
      token);
  co_return co_await searching;
}

Future<std::optional<std::string>> lookupOnce(StatePtr s, std::string key, async::CancelToken token) {
  auto connecting = ensureService(s, token);
  GObjectRef<SecretService> service = co_await connecting;
  auto searching = search(service, s, key, true, token);
  const Found found = co_await searching;
  if (found.anyUnlocked) co_return found.secret.value_or(std::string());
  if (found.anyLocked) throw KeyringLocked("the item is in a locked collection");
  co_return std::nullopt;
}

Future<void> storeOnce(StatePtr s, std::string key, std::string value, std::string label, async::CancelToken token) {
  auto connecting = ensureService(s, token);
  GObjectRef<SecretService> service = co_await connecting;
  // Checked first so that a locked collection is an answer of its own, not an unlock prompt.
  auto finding = async::gioCall(
      [&service](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        fn().secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, d);
      },
      [](GObject*, GAsyncResult* r, GError** e) {
        return GObjectRef<SecretCollection>::adopt(fn().secret_collection_for_alias_finish(r, e));
      },
      token);
  GObjectRef<SecretCollection> collection = co_await finding;
  if (collection && fn().secret_collection_get_locked(collection.get())) {
    throw KeyringLocked("the default collection is locked");
  }
  auto attributes = attributesFor(s, key);
  std::shared_ptr<SecretValue> secret(
      fn().secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"), fn().secret_value_unref);
  auto storing = async::gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        fn().secret_service_store(service.get(), s->schema, attributes->table, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), secret.get(), c, cb, d);
      },
      [](GObject* source, GAsyncResult* r, GError** e) { fn().secret_service_store_finish(asService(source), r, e); },
      token);
  co_await storing;
}

Future<void> removeOnce(StatePtr s, std::string key, async::CancelToken token) {
  auto connecting = ensureService(s, token);
  GObjectRef<SecretService> service = co_await connecting;
  auto searching = search(service, s, key, false, token);
  const Found found = co_await searching;
  if (found.anyUnlocked) {
    auto attributes = attributesFor(s, key);
    auto clearing = async::gioCall(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          fn().secret_service_clear(service.get(), s->schema, attributes->table, c, cb, d);
        },
        [](GObject* source, GAsyncResult* r, GError** e) { fn().secret_service_clear_finish(asService(source), r, e); },
        token);
    co_await clearing;
  }
  if (found.anyLocked) throw KeyringLocked("the item is in a locked collection");
}

// Runs attempts of `call` under the policy. A failure of an attempt that was given up on
// is observed here, so it never surfaces as an unhandled error later.
template <class T, class Call>
Future<T> withPolicy(StatePtr s, CallPolicy policy, std::string what, Call call) {
  std::exception_ptr failure;
  for (int attempt = 0; attempt <= policy.retries; ++attempt) {
    if (attempt > 0) {
      auto pause = async::delay(policy.retryDelay);
      co_await pause;
    }
    async::CancelToken token;
    Future<T> work = call(token);
    work.onComplete([](const Future<T>& done) { (void)done.error(); });
    auto limited = async::timeout(work, policy.timeout);
    bool timedOut = false;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await limited;
        co_return;
      } else {
        co_return co_await limited;
      }
    } catch (const async::TimeoutError&) {
      timedOut = true;
    } catch (const async::GioError& e) {
      failure = mapFailure(e);
    } catch (const KeyringError&) {
      failure = std::current_exception();
    } catch (const std::exception& e) {
      failure = std::make_exception_ptr(KeyringError(e.what()));
    }
    if (timedOut) {
      token.cancel("keyring time-out");
      failure = std::make_exception_ptr(
          KeyringTimeout(fmt::format("{} got no answer within {} ms", what,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(policy.timeout).count())));
    }
    // A service that went away (or never was) is looked up afresh next time.
    s->service = {};
  }
  std::rethrow_exception(failure);
}

}  // namespace

Keyring::Keyring(std::string schemaName) : state_(std::make_shared<State>()) {
  state_->schemaName = std::move(schemaName);
}

Keyring::~Keyring() = default;

Future<std::optional<std::string>> Keyring::lookup(std::string key, CallPolicy policy) const {
  return withPolicy<std::optional<std::string>>(state_, policy, "lookup",
                                                [s = state_, key](async::CancelToken t) { return lookupOnce(s, key, t); });
}

Future<void> Keyring::store(std::string key, std::string value, CallPolicy policy, std::string label) const {
  if (label.empty()) label = key;
  return withPolicy<void>(state_, policy, "store", [s = state_, key, value, label](async::CancelToken t) {
    return storeOnce(s, key, value, label, t);
  });
}

Future<void> Keyring::remove(std::string key, CallPolicy policy) const {
  return withPolicy<void>(state_, policy, "remove",
                          [s = state_, key](async::CancelToken t) { return removeOnce(s, key, t); });
}

}  // namespace qv::keyring
