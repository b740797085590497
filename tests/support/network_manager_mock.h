#pragma once
// NetworkManager as python3-dbusmock's template serves it, on a bus the test gives (its system
// bus), with active connections of any NetworkManager type added and removed at will.
//
//   test::DbusDaemon bus(test::DbusDaemon::Role::system, test::DbusDaemon::Activation::none);
//   test::NetworkManagerMock nm(bus.address());
//   const auto wifi = nm.activate("802-11-wireless");   // announces the new active connection
//   nm.deactivate(wifi);
//
// Header-only: it stands on GLib alone, like the rest of the support fixtures.

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

class NetworkManagerMock {
 public:
  struct Active {
    std::string device;
    std::string path;
  };

  explicit NetworkManagerMock(const std::string& busAddress) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), TRUE);
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "networkmanager", nullptr};
    GError* error = nullptr;
    const bool spawned = g_spawn_async(nullptr, const_cast<char**>(argv), env, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                                       nullptr, &pid_, &error);
    g_strfreev(env);
    if (!spawned) throw std::runtime_error(take(error));
    connection_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(take(error));
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Polled: nothing on the test's loop wakes up when the peer claims its name.
    for (int i = 0; i < 400 && owner().empty(); ++i) g_usleep(50 * 1000);
    if (owner().empty()) throw std::runtime_error("the NetworkManager mock did not start");
  }
  ~NetworkManagerMock() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
    if (connection_) g_object_unref(connection_);
  }
  NetworkManagerMock(const NetworkManagerMock&) = delete;
  NetworkManagerMock& operator=(const NetworkManagerMock&) = delete;

  // An activated connection of the NetworkManager type ("802-3-ethernet", "802-11-wireless",
  // "bluetooth", "gsm", "vpn", …) on a device of its own; NetworkManager announces the change
  // of its active connections.
  Active activate(const std::string& type) {
    const auto n = std::to_string(++count_);
    GVariantBuilder settings;
    g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sa{sv}}"));
    GVariantBuilder connection;
    g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&connection, "{sv}", "type", g_variant_new_string(type.c_str()));
    g_variant_builder_add(&connection, "{sv}", "id", g_variant_new_string(("conn" + n).c_str()));
    g_variant_builder_add(&settings, "{sa{sv}}", "connection", &connection);
    const auto settingsPath = callString("/org/freedesktop/NetworkManager/Settings",
                                         "org.freedesktop.NetworkManager.Settings", "AddConnection",
                                         g_variant_new("(a{sa{sv}})", &settings));
    const auto device = callString("/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock", "AddEthernetDevice",
                                   g_variant_new("(ssi)", ("dev" + n).c_str(), ("eth" + n).c_str(), 30));
    const char* devices[] = {device.c_str(), nullptr};
    const auto path = callString("/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock", "AddActiveConnection",
                                 g_variant_new("(^assssu)", devices, settingsPath.c_str(), "/", ("ac" + n).c_str(), 2u));
    return Active{device, path};
  }

  void deactivate(const Active& active) {
    g_variant_unref(call("/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock", "RemoveActiveConnection",
         g_variant_new("(ss)", active.device.c_str(), active.path.c_str())));
  }

  // NetworkManager's connectivity (1 none, 2 portal, 3 limited, 4 full), announced.
  void setConnectivity(std::uint32_t value) {
    g_variant_unref(call("/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock", "SetConnectivity",
                         g_variant_new("(u)", value)));
  }

  // The unique name owning org.freedesktop.NetworkManager, empty while nobody does.
  std::string owner() const {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.NetworkManager"),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return {};
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    std::string out = name;
    g_variant_unref(reply);
    return out;
  }

 private:
  static std::string take(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
  }

  GVariant* call(const char* path, const char* iface, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.NetworkManager", path, iface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) throw std::runtime_error(std::string(method) + ": " + take(error));
    return reply;
  }

  std::string callString(const char* path, const char* iface, const char* method, GVariant* parameters) {
    GVariant* reply = call(path, iface, method, parameters);
    GVariant* first = g_variant_get_child_value(reply, 0);  // an "s" or an "o"
    std::string out = g_variant_get_string(first, nullptr);
    g_variant_unref(first);
    g_variant_unref(reply);
    return out;
  }

  GPid pid_ = 0;
  GDBusConnection* connection_ = nullptr;
  int count_ = 0;
};

}  // namespace qv::test
