#include "support/fake_service/session_keyring.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <stdexcept>

namespace qv::test {

namespace {

GVariant* call(GDBusConnection* c, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.secrets", "/org/freedesktop/secrets", iface, method,
                                                args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    std::string message = error ? error->message : "no reply";
    if (error) g_error_free(error);
    throw std::runtime_error(std::string(method) + ": " + message);
  }
  return reply;
}

}  // namespace

SessionKeyring& SessionKeyring::forProcess() {
  static SessionKeyring keyring{ForProcess{}};
  return keyring;
}

void SessionKeyring::unlockOnce() const {
  const std::string collection = daemon_.defaultCollectionPath();
  GDBusConnection* c = daemon_.bus().connect();
  try {
    GVariant* opened = call(c, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    const std::string sessionPath = session;
    g_variant_unref(output);
    g_variant_unref(opened);
    const std::string password = KeyringDaemon::kPassword;
    // The daemon names its default collection a moment before it serves it: under load, an
    // unlock right after the start was answered "The collection does not exist". Asked again
    // for a while; any other answer stands.
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    for (;;) {
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", sessionPath.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
      try {
        GVariant* reply = call(c, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                               "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret));
        g_variant_unref(reply);
        break;
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()).find("NoSuchObject") == std::string::npos || g_get_monotonic_time() > until) throw;
      }
      g_usleep(20 * 1000);
    }
  } catch (...) {
    g_object_unref(c);
    throw;
  }
  g_object_unref(c);
}

void SessionKeyring::unlock() {
  try {
    unlockOnce();
    return;
  } catch (const std::exception& e) {
    if (daemon_.daemonRunning()) throw;
    // gnome-keyring-daemon itself, rarely and under load, ends with a fatal error of its own
    // (seen as a trap in GLib at its start). That is not what a test checks: start it again,
    // once, on the same bus and home, and say so.
    std::fprintf(stderr, "the test keyring's daemon ended (%s) — %s; starting it again\n", e.what(),
                 daemon_.daemonReport().c_str());
  }
  daemon_.restartDaemon();
  // libsecret's cached service still holds a session with the daemon that ended.
  secret_service_disconnect();
  unlockOnce();
}

SessionBusAt::SessionBusAt(const std::string& address, bool waitForRelease)
    : env_("DBUS_SESSION_BUS_ADDRESS", address), waitForRelease_(waitForRelease) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
}

SessionBusAt::~SessionBusAt() {
  secret_service_disconnect();
  if (!bus_) return;
  if (!waitForRelease_) {
    g_object_unref(bus_);
    return;
  }
  // GDBus keeps the session connection while anyone holds it, and the next test's lookup would
  // get this one back, closed with its bus. Wait until the last holder (libsecret's objects, the
  // connection's own worker) has let go.
  gpointer watch = bus_;
  g_object_add_weak_pointer(G_OBJECT(bus_), &watch);
  g_object_unref(bus_);
  const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (watch && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  if (watch) {
    g_object_remove_weak_pointer(G_OBJECT(watch), &watch);
    g_printerr("SessionBusAt: the session bus connection is still held after the test\n");
  }
}

}  // namespace qv::test
