#include "support/launcher_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::test {
namespace {

void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }

std::string makeTempDir(const char* pattern) {
  std::string tmpl = std::string(g_get_tmp_dir()) + "/" + pattern;
  if (!g_mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void removeTree(const std::string& dir) {
  if (!dir.empty()) runProgram({"rm", "-rf", "--one-file-system", dir});
}

}  // namespace

LauncherProcess::~LauncherProcess() { stop(); }

bool LauncherProcess::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> LauncherProcess::waitExit(std::chrono::milliseconds timeout) {
  waitUntil([this] { return !running(); }, timeout);
  return status_;
}

void LauncherProcess::stop() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (!waitExit(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(5));
  }
}

std::string LauncherProcess::errorOutput() const {
  std::ifstream in(stderrPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LauncherFixture::builtBundleDir() { return QV_BINARY_DIR "/bundle"; }

LauncherFixture::LauncherFixture(const std::string& appLibrary) {
  scratchDir_ = makeTempDir("qv-launcher-XXXXXX");
  if (appLibrary.empty()) {
    bundleDir_ = builtBundleDir();
    return;
  }
  // A copy of the bundle, so the launcher finds the chosen library beside its executable.
  bundleDir_ = scratchDir_ + "/bundle";
  if (runProgram({"cp", "-a", builtBundleDir(), bundleDir_}) != 0) {
    throw std::runtime_error("cannot copy the bundle from " + builtBundleDir());
  }
  const std::string target = bundleDir_ + "/lib/libapp.so";
  unlink(target.c_str());
  if (appLibrary != AppLibrary::none && runProgram({"cp", appLibrary, target}) != 0) {
    throw std::runtime_error("cannot copy the application library " + appLibrary);
  }
}

LauncherFixture::~LauncherFixture() {
  for (auto& p : processes_) p->stop();
  processes_.clear();
  removeTree(scratchDir_);
}

LauncherProcess& LauncherFixture::launch(const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{bundleDir_ + "/quorvane"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  char** envp = g_get_environ();
  envp = g_environ_setenv(envp, "DISPLAY", display().c_str(), TRUE);
  envp = g_environ_setenv(envp, "DBUS_SESSION_BUS_ADDRESS", busAddress().c_str(), TRUE);
  envp = g_environ_setenv(envp, "NO_AT_BRIDGE", "1", TRUE);
  envp = g_environ_setenv(envp, "GSETTINGS_BACKEND", "memory", TRUE);
  envp = g_environ_unsetenv(envp, "WAYLAND_DISPLAY");
  envp = g_environ_unsetenv(envp, "XAUTHORITY");
  for (const auto& [name, value] : env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);

  const std::string stderrPath = scratchDir_ + "/stderr-" + std::to_string(processes_.size()) + ".txt";
  const int errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  GPid pid = -1;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  const gboolean ok = g_spawn_async_with_pipes_and_fds(nullptr, cargv.data(), envp, flags, dieWithParent, nullptr,
                                                       -1, -1, errFd, nullptr, nullptr, 0, &pid, nullptr, nullptr,
                                                       nullptr, &error);
  g_strfreev(envp);
  if (errFd >= 0) close(errFd);
  if (!ok) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot start the launcher: " + message);
  }
  processes_.push_back(std::make_unique<LauncherProcess>(pid, stderrPath));
  return *processes_.back();
}

bool LauncherFixture::waitForWindow(std::chrono::milliseconds timeout) {
  return waitUntil([this] { return !viewableWindows().empty(); }, timeout);
}

bool LauncherFixture::syncWithPrimary() {
  GError* error = nullptr;
  GDBusConnection* connection = bus_.connect(&error);
  if (!connection) {
    g_clear_error(&error);
    return false;
  }
  // The action group is exported from the application's main context, so its answer comes
  // after every earlier message to the application has been handled there.
  GVariant* reply = g_dbus_connection_call_sync(connection, "com.quorvane.app", "/com/quorvane/app",
                                                "org.gtk.Actions", "List", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  const bool ok = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(connection);
  return ok;
}

}  // namespace qv::test
