/*
 * Runs python3-dbusmock as a child on a given bus and drives it with D-Bus calls. Both
 * constructors build a command line and leave the rest to start(), which opens the test's own
 * connection, spawns the child and polls until the name has an owner, so calls can follow at once.
 * The methods that drive the mock go through mockCall(), which turns a failed call into an
 * exception, and they release the reply or hand on its content. start() undoes its own work before
 * throwing, since the destructor does not run for an object whose constructor failed.
 */
#include "support/dbusmock.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }

// Takes ownership of error and frees it after copying the text. The caller's own pointer is not
// reset, so it must not be used again.
std::string takeMessage(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// An error reply, as for a name nobody owns yet, gives an empty string, which start() reads as not
// ready.
std::string ownerOf(GDBusConnection* c, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

}  // namespace

DbusMock::DbusMock(const std::string& busAddress, std::string name, std::string path, std::string interfaceName,
                   Bus bus)
    : busAddress_(busAddress), name_(std::move(name)), path_(std::move(path)), interface_(std::move(interfaceName)) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
  if (bus == Bus::system) argv.push_back("--system");
  argv.insert(argv.end(), {name_, path_, interface_});
  start(std::move(argv), bus);
}

// The name, path and interface do not reach the command line: start() waits for the name and
// mockCall() addresses the path, so they must match what the template itself puts on the bus.
DbusMock::DbusMock(const std::string& busAddress, const Template& spec, Bus bus)
    : busAddress_(busAddress), name_(spec.name), path_(spec.path), interface_(spec.interfaceName) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
  if (bus == Bus::system) argv.push_back("--system");
  argv.insert(argv.end(), {"--template", spec.templateName});
  if (!spec.parameters.empty()) argv.insert(argv.end(), {"--parameters", spec.parameters});
  start(std::move(argv), bus);
}

void DbusMock::start(std::vector<std::string> argv, Bus bus) {
  GError* error = nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  connection_ = g_dbus_connection_new_for_address_sync(busAddress_.c_str(), flags, nullptr, nullptr, &error);
  if (!connection_) throw std::runtime_error("cannot connect to the test bus: " + takeMessage(error));

  const char* pathEnv = std::getenv("PATH");
  // This list replaces the child's whole environment, so any further variable it needs, such as
  // HOME, must be added here.
  std::vector<std::string> env = {
      std::string(bus == Bus::system ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + busAddress_,
      std::string("PATH=") + (pathEnv ? pathEnv : "/usr/bin:/bin")};
  std::vector<char*> args, envp;
  // The pointers refer into argv and env, so neither vector may change before the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  GPid pid = -1;
  const auto spawnFlags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                   G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, args.data(), envp.data(), spawnFlags, dieWithParent, nullptr, &pid, &error)) {
    g_object_unref(connection_);
    throw std::runtime_error("cannot start dbusmock: " + takeMessage(error));
  }
  pid_ = pid;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  // The deadline is checked only after a failed lookup, and one lookup may take 2 s, so the wait
  // can last about 17 s instead of 15.
  while ((unique_ = ownerOf(connection_, name_)).empty()) {
    if (Clock::now() > deadline) {
      shutdown();
      throw std::runtime_error("dbusmock did not take " + name_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DbusMock::~DbusMock() { shutdown(); }

// Also runs from start() on a timeout; resetting pid_ and connection_ makes a repeated call do
// nothing.
void DbusMock::shutdown() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }
  if (connection_) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
}

GVariant* DbusMock::mockCall(const char* iface, const char* method, GVariant* parameters) const {
  GError* error = nullptr;
  // The call consumes floating parameters, and the reply belongs to the caller. The null reply
  // type accepts whatever signature comes back.
  GVariant* reply = g_dbus_connection_call_sync(connection_, name_.c_str(), path_.c_str(), iface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) throw std::runtime_error(std::string("dbusmock ") + method + " failed: " + takeMessage(error));
  return reply;
}

void DbusMock::addMethod(const std::string& iface, const std::string& method, const std::string& inSignature,
                         const std::string& outSignature, const std::string& code) const {
  g_variant_unref(mockCall("org.freedesktop.DBus.Mock", "AddMethod",
                           g_variant_new("(sssss)", iface.c_str(), method.c_str(), inSignature.c_str(),
                                         outSignature.c_str(), code.c_str())));
}

// g_variant_new boxes the value as a variant and takes it over if it is floating.
void DbusMock::addProperty(const std::string& iface, const std::string& property, GVariant* value) const {
  g_variant_unref(mockCall("org.freedesktop.DBus.Mock", "AddProperty",
                           g_variant_new("(ssv)", iface.c_str(), property.c_str(), value)));
}

void DbusMock::setProperty(const std::string& iface, const std::string& property, GVariant* value) const {
  g_variant_unref(mockCall("org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", iface.c_str(), property.c_str(), value)));
}

void DbusMock::emitSignal(const std::string& iface, const std::string& signal, const std::string& signature,
                          GVariant* arguments) const {
  // Mock.EmitSignal takes the arguments as "av".
  GVariant* tuple = g_variant_ref_sink(arguments);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
  const gsize n = g_variant_n_children(tuple);
  for (gsize i = 0; i < n; ++i) {
    GVariant* child = g_variant_get_child_value(tuple, i);
    // Each argument is boxed on its own: the tuple ("on", 5) becomes an array of two variants, a
    // string and an int32.
    g_variant_builder_add(&list, "v", child);
    g_variant_unref(child);
  }
  // Balances the ref_sink above: a floating tuple is given up here, while a reference the caller
  // already held stays with the caller.
  g_variant_unref(tuple);
  // g_variant_new ends the builder, so it needs no clearing.
  g_variant_unref(mockCall("org.freedesktop.DBus.Mock", "EmitSignal",
                           g_variant_new("(sssav)", iface.c_str(), signal.c_str(), signature.c_str(), &list)));
}

GVariant* DbusMock::methodCalls(const std::string& method) const {
  GVariant* reply = mockCall("org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", method.c_str()));
  // The child holds its own reference, so it outlives the reply tuple.
  GVariant* calls = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return calls;
}

void DbusMock::clearCalls() const { g_variant_unref(mockCall("org.freedesktop.DBus.Mock", "ClearCalls", nullptr)); }

}  // namespace qv::test
