// Text secrets under a key in the desktop keyring, through libsecret's asynchronous calls.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <string>
#include <type_traits>

#include "engine/plugin_support.h"
#include "engine/plugins.h"

namespace qv::engine {
namespace {

// libsecret is opened with the channel's first call, not with the engine: it brings libgcrypt,
// and nothing before the first frame reads the keyring. Its functions are looked up together;
// without the library or one of them every call is answered "unavailable", naming what is missing.
struct Secret {
  // decltype takes only the types from the header and refers to no symbol, so the pointers match
  // libsecret's signatures without the program being linked against it.
  decltype(&::secret_error_get_quark) errorQuark = nullptr;
  decltype(&::secret_password_lookup) lookup = nullptr;
  decltype(&::secret_password_lookup_finish) lookupFinish = nullptr;
  decltype(&::secret_password_store) store = nullptr;
  decltype(&::secret_password_store_finish) storeFinish = nullptr;
  decltype(&::secret_password_clear) clear = nullptr;
  decltype(&::secret_password_clear_finish) clearFinish = nullptr;
  decltype(&::secret_password_free) free = nullptr;
  std::string error;  // empty once every function was found
};

// The static is filled on the first call and kept for the life of the process. A failure is kept
// as well: later calls get the same error text without another attempt to open the library.
const Secret& secret() {
  static const Secret loaded = [] {
    constexpr const char* kSoname = "libsecret-1.so.0";
    Secret s;
    // RTLD_NOW resolves the library's own undefined symbols here, so a broken dependency shows up
    // as an open error instead of during a later call. RTLD_LOCAL keeps its symbols out of the
    // lookups of other libraries. The handle stays open because the function pointers depend on
    // it.
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      // Appended piece by piece: g++ 12 warns falsely (array-bounds) on the chained operator+.
      s.error.append("cannot open ").append(kSoname).append(": ").append(why ? why : "unknown error");
      return s;
    }
    // Takes the pointer type from the slot it fills, so each cast fits its field. Only the first
    // missing name is recorded; a slot whose name was not found stays null, which is why error
    // must be checked before using the table.
    const auto find = [&](auto& slot, const char* name) {
      void* address = dlsym(handle, name);
      if (!address && s.error.empty()) s.error.append(kSoname).append(" has no ").append(name);
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    find(s.errorQuark, "secret_error_get_quark");
    find(s.lookup, "secret_password_lookup");
    find(s.lookupFinish, "secret_password_lookup_finish");
    find(s.store, "secret_password_store");
    find(s.storeFinish, "secret_password_store_finish");
    find(s.clear, "secret_password_clear");
    find(s.clearFinish, "secret_password_clear_finish");
    find(s.free, "secret_password_free");
    return s;
  }();
  return loaded;
}

// Items are told apart by the single attribute "key"; the entry with a null name ends the
// attribute list. The schema is static so that it stays valid while asynchronous calls are
// running.
const SecretSchema* storageSchema() {
  static const SecretSchema schema = {
      "com.quorvane.app.SecureStorage",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The keyring's message goes to the caller, never the secret.
void answerError(MethodResult& result, GError* error) {
  const char* code = "failed";
  // The error domain is asked through the loaded table, because the SECRET_ERROR macro would call
  // the library function directly and so require linking.
  if (g_error_matches(error, secret().errorQuark(), SECRET_ERROR_IS_LOCKED)) {
    code = "locked";
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    code = "cancelled";
  } else if (error->domain == G_DBUS_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED)) {
    code = "unavailable";
  }
  result.error(code, std::string(error->message));
}

// Carries the result through libsecret's C callbacks. handle gives up the raw pointer when it
// starts a call, and the matching callback takes it into a unique_ptr, which frees it on every
// return path.
struct Pending {
  MethodResult result;
};

// The handler and callbacks are static and use no plug-in state, so a keyring request under way
// does not reach back into this object. Each request runs from handle to its own callback, which
// answers the caller.
class SecureStoragePlugin {
 public:
  explicit SecureStoragePlugin(QvPluginRegistrar* registrar) : channel_(registrar, kSecureStorageChannel) {
    channel_.channel->setMethodCallHandler(
        [](const MethodCall& call, MethodResult result) { handle(call, std::move(result)); });
  }

 private:
  static void handle(const MethodCall& call, MethodResult result) {
    const bool known = call.method == "read" || call.method == "write" || call.method == "delete";
    // The method and key are checked before the first use of secret(), so an unknown method or a
    // call without a key does not load the library.
    if (!known) return result.notImplemented();
    const std::string* key = stringArgument(call.arguments, "key");
    if (!key) return result.error(kBadArguments, call.method + " needs {\"key\": string}");
    // This must come before any use of the function pointers, which may be null when error is set.
    if (!secret().error.empty()) return result.error("unavailable", secret().error);
    // From here on the result lives in pending, so later answers have to go through it.
    auto* pending = new Pending{std::move(result)};
    if (call.method == "read") {
      // The attributes are a variable argument list of name and value pairs that must end with a
      // null; the null before the callback means the call cannot be cancelled.
      secret().lookup(storageSchema(), nullptr, onLookup, pending, "key", key->c_str(), nullptr);
    } else if (call.method == "write") {
      const std::string* value = stringArgument(call.arguments, "value");
      if (!value) {
        pending->result.error(kBadArguments, "write needs {\"key\": string, \"value\": string}");
        // No keyring call was started, so no callback will free this.
        delete pending;
        return;
      }
      // The label is what keyring managers display, so it holds the key but not the value. Storing
      // under an existing key replaces the stored value.
      const std::string label = "Quorvane: " + *key;
      secret().store(storageSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value->c_str(), nullptr,
                            onStore, pending, "key", key->c_str(), nullptr);
    } else {
      secret().clear(storageSchema(), nullptr, onClear, pending, "key", key->c_str(), nullptr);
    }
  }

  static void onLookup(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    gchar* text = secret().lookupFinish(res, &error);
    if (error) {
      answerError(pending->result, error);
      g_error_free(error);
      return;
    }
    // A key with no stored secret is answered with null, not an error, and so differs from a
    // stored empty string. The text is copied before libsecret's own free function releases it;
    // that function accepts null.
    pending->result.success(text ? ChannelValue(std::string(text)) : ChannelValue());
    secret().free(text);
  }

  static void onStore(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    if (!secret().storeFinish(res, &error)) {
      // A refusal may come without an error object, so that case needs its own message;
      // answerError reads the error and must not get null.
      if (error) {
        answerError(pending->result, error);
        g_error_free(error);
      } else {
        pending->result.error("failed", std::string("the keyring did not store the value"));
      }
      return;
    }
    pending->result.success();
  }

  static void onClear(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    secret().clearFinish(res, &error);  // false without error: nothing was stored
    if (error) {
      answerError(pending->result, error);
      g_error_free(error);
      return;
    }
    // Reached also when there was nothing to remove, so deleting the same key twice succeeds both
    // times.
    pending->result.success();
  }

  PluginChannel channel_;
};

}  // namespace
}  // namespace qv::engine

void qv_secure_storage_plugin_register_with_registrar(QvPluginRegistrar* registrar) {
  GtkWidget* view = qv_plugin_registrar_get_view(registrar);
  g_return_if_fail(GTK_IS_WIDGET(view));
  qv::engine::attachToView(view, "qv-secure-storage-plugin",
                           std::make_unique<qv::engine::SecureStoragePlugin>(registrar));
}
