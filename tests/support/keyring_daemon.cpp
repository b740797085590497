/*
 * Runs a private D-Bus daemon in a throwaway folder and puts either a real gnome-keyring-daemon or
 * a silent Python process on it, all as child processes of the test. The bus comes first, because
 * its root holds the keyring's home, runtime folder and log, and its address goes into the child's
 * environment. A start counts as done only once the bus itself confirms it: the name has an owner,
 * then the default alias leads to a collection. Queries open a connection of their own and drop it
 * again, so no D-Bus state is kept between calls. Failures surface as std::runtime_error.
 */
#include "support/keyring_daemon.h"
#include "support/child_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs in the child between fork and exec; the kernel keeps the setting across an ordinary exec.
// The signal fires when the thread that spawned the child ends, so spawn from a thread that
// outlives the daemon.
void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }



// Spawns argv with the given environment; stdout comes back as a pipe when asked, and stderr
// goes to `stderrFile` when one is named.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* stdinFd, int* stdoutFd,
            const std::string& stderrFile = {}) {
  // Both arrays borrow the strings of argv and env, which must stay unchanged until the spawn call
  // returns. Each ends with the null pointer that exec expects.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The child is left for waitpid, which is how daemonRunning() later learns the exit status.
  int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD;
  if (stderrFile.empty()) flags |= G_SPAWN_STDERR_TO_DEV_NULL;
  // GLib does not accept a pipe and the null device for the same stream, so the flag is set only
  // when no pipe was asked for.
  if (!stdoutFd) flags |= G_SPAWN_STDOUT_TO_DEV_NULL;
  // O_APPEND keeps what an earlier run wrote, so after a restart the log holds the messages of
  // both daemons.
  const int errFd =
      stderrFile.empty() ? -1 : open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  GError* error = nullptr;
  GPid pid = -1;
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, args.data(), envp.data(), static_cast<GSpawnFlags>(flags), dieWithParent, nullptr, -1, -1, errFd,
      nullptr, nullptr, 0, &pid, stdinFd, stdoutFd, nullptr, &error);
  // The child has its own duplicate by now, so this copy is closed whether or not the start
  // succeeded.
  if (errFd >= 0) close(errFd);
  if (!started) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot start " + argv[0] + ": " + message);
  }
  return pid;
}

std::string env(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Takes over a floating `args` and returns a reply the caller must unref. Without auto-start a
// missing service is an error at once; a service that hangs costs 5 s before the throw.
GVariant* callSync(GDBusConnection* c, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.secrets", path, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  if (!reply) {
    std::string message = error ? error->message : "no reply";
    g_clear_error(&error);
    throw std::runtime_error(std::string(method) + " failed: " + message);
  }
  return reply;
}

}  // namespace

IsolatedBus::IsolatedBus() {
  char tpl[] = "/tmp/qv-bus-XXXXXX";
  if (!mkdtemp(tpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tpl;
  std::filesystem::create_directories(root_ + "/services");
  const std::string config = root_ + "/bus.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir="
                        << root_
                        << "</listen>\n"
                           "  <servicedir>"
                        << root_
                        << "/services</servicedir>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  int out = -1;
  // With --nofork, pid_ is the bus daemon itself rather than a parent that exits. The address is
  // printed to stdout, which is the pipe read next.
  pid_ = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
               {"PATH=" + env("PATH", "/usr/bin:/bin")}, nullptr, &out);
  address_ = readLineWithin(out, std::chrono::seconds(10));
  close(out);
  // The destructor does not run for a constructor that throws, so the child and the folder are
  // cleared away here.
  if (address_.empty()) {
    stopChild(pid_);
    std::filesystem::remove_all(root_);
    throw std::runtime_error("dbus-daemon gave no address");
  }
}

// The daemon goes first, since its socket and configuration live in the folder. The error_code
// overload keeps a failed removal from throwing out of a destructor.
IsolatedBus::~IsolatedBus() {
  stopChild(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

GDBusConnection* IsolatedBus::connect() const {
  GError* error = nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
  if (!c) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot connect to the test bus: " + message);
  }
  return c;
}

// Polls NameHasOwner over one connection, about every 20 ms. A failed call counts as "not yet" for
// either value of `owned`, so only a real answer ends the wait. The last call may itself take 2 s,
// so the wait can run a little past 10 s.
bool IsolatedBus::waitForName(const std::string& name, bool owned) const {
  GDBusConnection* c = connect();
  bool found = false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!found && Clock::now() < deadline) {
    GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) {
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
      // With `owned` false, a reply of FALSE gives false == false, which is the wanted end of the
      // wait.
      found = (has != FALSE) == owned;
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_object_unref(c);
  return found;
}

// If this throws, only bus_ is destroyed and not this object, which is why startDaemon() stops its
// own child before it throws.
KeyringDaemon::KeyringDaemon() { startDaemon(); }

void KeyringDaemon::startDaemon() {
  // Forgets how the previous run ended, so that daemonReport() does not blame it on this one.
  ended_.clear();
  const std::string home = bus_.root() + "/home";
  const std::string runtime = bus_.root() + "/runtime";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  int in = -1;
  pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
               {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                "PATH=" + env("PATH", "/usr/bin:/bin")},
               &in, nullptr, bus_.root() + "/keyring-daemon.log");
  // The password goes out without a newline; closing the pipe below marks its end.
  const std::string password = kPassword;
  if (write(in, password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
    close(in);
    stopChild(pid_);
    throw std::runtime_error("cannot hand the password to gnome-keyring-daemon");
  }
  close(in);
  if (!bus_.waitForName("org.freedesktop.secrets")) {
    stopChild(pid_);
    throw std::runtime_error("gnome-keyring-daemon did not take org.freedesktop.secrets");
  }
  // The login collection is made right after the name is taken.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The Secret Service answers ReadAlias with "/" when the alias has no collection, so that path
  // means "not there yet".
  while (defaultCollectionPath() == "/") {
    if (Clock::now() > deadline) {
      stopChild(pid_);
      throw std::runtime_error("gnome-keyring-daemon has no default collection");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

KeyringDaemon::~KeyringDaemon() {
  // A daemon that ended on its own took the test's keyring with it: say why, beside the failure.
  if (pid_ > 0 && !daemonRunning()) std::fprintf(stderr, "the test keyring's daemon ended early: %s\n", daemonReport().c_str());
  stopChild(pid_);
}

// The first call after the end reaps the child, keeps the reason in ended_ and resets pid_, so no
// later signal can reach a process that reused the number. A frozen daemon still counts as
// running, because waitpid is not asked for stops.
bool KeyringDaemon::daemonRunning() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  pid_ = -1;
  ended_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                               : "exited with " + std::to_string(WEXITSTATUS(status));
  return false;
}

std::string KeyringDaemon::daemonReport() {
  std::ifstream in(bus_.root() + "/keyring-daemon.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Must come before ended_ is read, since this call may be the one that fills it. A crash with an
  // empty log then reads "killed by signal 11; its messages: none".
  const bool running = daemonRunning();
  return (running ? std::string("running") : ended_.empty() ? std::string("stopped") : ended_) + "; its messages: " +
         (log.empty() ? "none" : log);
}

void KeyringDaemon::restartDaemon() {
  stopChild(pid_);
  // Were the old owner still listed, the wait in startDaemon() could succeed on it before the new
  // daemon is up.
  if (!bus_.waitForName("org.freedesktop.secrets", false)) throw std::runtime_error("the bus still names the stopped keyring");
  startDaemon();
}

std::string KeyringDaemon::defaultCollectionPath() const {
  GDBusConnection* c = bus_.connect();
  std::string path = "/";
  try {
    GVariant* reply = callSync(c, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                               g_variant_new("(s)", "default"));
    const gchar* p = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied before the unref.
    g_variant_get(reply, "(&o)", &p);
    path = p;
    g_variant_unref(reply);
  } catch (...) {
    g_object_unref(c);
    throw;
  }
  g_object_unref(c);
  return path;
}

void KeyringDaemon::lockDefaultCollection() const {
  // Asked before this method opens its own connection, so a throw here leaves nothing to release.
  const std::string path = defaultCollectionPath();
  GDBusConnection* c = bus_.connect();
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", path.c_str());
  try {
    GVariant* reply = callSync(c, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                               g_variant_new("(ao)", &objects));
    g_variant_unref(reply);
  } catch (...) {
    g_object_unref(c);
    throw;
  }
  g_object_unref(c);
}

// Until the bus has seen the daemon go, a call still reaches its name and ends as "no reply"
// instead of finding no service.
void KeyringDaemon::stopDaemon() {
  stopChild(pid_);
  ended_ = "stopped by the test";
  if (!bus_.waitForName("org.freedesktop.secrets", false)) throw std::runtime_error("the bus still names the stopped keyring");
}

void KeyringDaemon::freezeDaemon() {
  // The check matters: kill with -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void KeyringDaemon::thawDaemon() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// "ready" is printed after the name request, so a finished constructor means the request was made.
// The name must be free beforehand, as the bus would otherwise only queue the request. The flush
// is needed because Python buffers output to a pipe.
HungSecretService::HungSecretService(const std::string& busAddress) {
  // dbus-python without a main loop: the name is owned, but no message is ever read.
  const std::string script =
      "import dbus, sys, time\n"
      "bus = dbus.bus.BusConnection(sys.argv[1])\n"
      "bus.request_name('org.freedesktop.secrets')\n"
      "print('ready', flush=True)\n"
      "time.sleep(3600)\n";
  int out = -1;
  pid_ = spawn({"/usr/bin/python3", "-c", script, busAddress}, {"PATH=" + env("PATH", "/usr/bin:/bin")}, nullptr, &out);
  const std::string line = readLineWithin(out, std::chrono::seconds(10));
  close(out);
  if (line != "ready") {
    stopChild(pid_);
    throw std::runtime_error("the hung secret service did not start");
  }
}

HungSecretService::~HungSecretService() { stopChild(pid_); }

}  // namespace qv::test
