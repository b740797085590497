#include "ui/settings/behaviour/autostart_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/async/worker.h"
#include "shell/log/app_log.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The password database's home for this user: the files layer's home lookup with no HOME to
// read, which answers "/" when the database has none.
std::optional<fs::path> passwordDatabaseHome() {
  const fs::path home = files::homeDirectory([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  if (home.empty() || home == "/" || !home.is_absolute()) return std::nullopt;
  return home;
}

std::string resolvedRunningProgram() {
  std::error_code failed;
  const fs::path exe = fs::read_symlink("/proc/self/exe", failed);
  return failed ? std::string() : exe.string();
}

bool absolute(const std::optional<std::string>& value) { return value && !value->empty() && value->front() == '/'; }

// The string escaping of desktop entries: backslashes doubled, then line feed, tab and
// carriage return written as escapes.
std::string escapeDesktopString(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Sets the staged entry's mode on its own descriptor; a refusal leaves the mode the creation
// gave it.
void makeWorldReadable(const fs::path& staged) {
  const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fchmod(fd, 0644);
  ::close(fd);
}

}  // namespace

AutostartEntry::AutostartEntry() : userDatabaseHome(passwordDatabaseHome), runningExecutable(resolvedRunningProgram) {}

std::optional<fs::path> autostartEntryPath(const AutostartEntry& entry) {
  fs::path config;
  if (const auto xdg = entry.env("XDG_CONFIG_HOME"); absolute(xdg)) {
    config = *xdg;
  } else if (const auto home = entry.env("HOME"); absolute(home)) {
    config = fs::path(*home) / ".config";
  } else if (const auto fromDatabase = entry.userDatabaseHome ? entry.userDatabaseHome() : std::nullopt) {
    config = *fromDatabase / ".config";
  } else {
    return std::nullopt;
  }
  return config / "autostart" / std::string(kAutostartFileName);
}

std::string autostartExecPath(const AutostartEntry& entry) {
  const std::string running = entry.runningExecutable ? entry.runningExecutable() : std::string();
  if (running.starts_with("/opt/quorvane/") && files::existsNoThrow(entry.launcherPath)) return entry.launcherPath;
  return running;
}

std::string quoteExecArgument(std::string_view argument) {
  std::string doubledPercent;
  for (char c : argument) {
    doubledPercent += c;
    if (c == '%') doubledPercent += '%';
  }
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  if (doubledPercent.find_first_of(reserved) == std::string::npos) return doubledPercent;
  std::string quoted = "\"";
  for (char c : doubledPercent) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The value is a desktop-entry string as well: besides the doubled backslashes, a line feed,
  // tab or carriage return is written as its escape, so no control character splits the line.
  return escapeDesktopString(quoted);
}

std::string autostartEntryText(std::string_view programPath) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Quorvane\n";
  text += "TryExec=" + escapeDesktopString(programPath) + "\n";
  if (programPath.find('%') == std::string_view::npos) {
    text += "Exec=" + quoteExecArgument(programPath) + " " + std::string(kAutostartArgument) + "\n";
  } else {
    // Session launchers look for the Exec line's first word as written, before "%%" becomes "%",
    // and skip the whole entry when no such file exists: a program whose path holds "%" is
    // started by the shell, which is handed the path as its "$0" once "%%" has been expanded.
    text += "Exec=/bin/sh -c " + quoteExecArgument("exec \"$0\" " + std::string(kAutostartArgument)) + " " +
            quoteExecArgument(programPath) + "\n";
  }
  text += "Icon=com.quorvane.app\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool autostartEntryEnabled(std::string_view text) {
  bool inMainGroup = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inMainGroup || equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

bool readLaunchAtSignIn(const AutostartEntry& entry) {
  try {
    const auto path = autostartEntryPath(entry);
    if (!path) return false;
    const auto text = files::readFileIfExists(*path);
    return text && autostartEntryEnabled(*text);
  } catch (...) {
    return false;  // unreadable: not an entry that would start anything
  }
}

void enableAutostart(const AutostartEntry& entry) {
  const auto path = autostartEntryPath(entry);
  if (!path) throw std::runtime_error("no home folder for the autostart entry");
  const std::string program = autostartExecPath(entry);
  if (program.empty()) throw std::runtime_error("the running program's path is unknown");
  files::ensureDirectory(path->parent_path());
  files::writeFileAtomically(*path, autostartEntryText(program),
                             {.mode = 0644, .beforeRename = [](const fs::path& staged) { makeWorldReadable(staged); }});
}

void disableAutostart(const AutostartEntry& entry) {
  try {
    if (const auto path = autostartEntryPath(entry)) files::removePath(*path);
  } catch (...) {
    // Dropped here: the switch shows what reading the entry afterwards finds.
  }
}

namespace {

struct FileOutcome {
  bool onDisk = false;
  std::optional<std::string> failure;
};

// Runs on a worker: the change, then what the entry says when the change could not be made.
FileOutcome applyLaunchAtSignIn(const AutostartEntry& entry, bool enabled) {
  if (!enabled) {
    disableAutostart(entry);
    return {readLaunchAtSignIn(entry), std::nullopt};
  }
  try {
    enableAutostart(entry);
    return {true, std::nullopt};
  } catch (const std::exception& error) {
    return {readLaunchAtSignIn(entry), error.what()};
  }
}

}  // namespace

async::Future<bool> LaunchAtSignInNotifier::build() {
  auto entry = ref().read(autostartServiceProvider);
  auto reading = async::runInWorker([entry] { return readLaunchAtSignIn(*entry); });
  co_return co_await reading;
}

async::Future<void> LaunchAtSignInNotifier::setLaunchAtSignIn(bool enabled) {
  const unsigned generation = ++generation_;
  setState(state::AsyncValue<bool>::data(enabled));
  auto alive = aliveHandle();
  auto entry = ref().read(autostartServiceProvider);
  // One change at a time on the file: a removal never overtakes the write asked for before it.
  auto work = fileWork_.enqueue(
      [entry, enabled] { return async::runInWorker([entry, enabled] { return applyLaunchAtSignIn(*entry, enabled); }); });
  FileOutcome outcome;
  try {
    outcome = co_await work;
  } catch (const std::exception& error) {
    // No worker could take the change: the entry is as it was.
    outcome = {readLaunchAtSignIn(*entry), error.what()};
  }
  if (outcome.failure) appLogWrite("autostart", "autostart entry not written: " + *outcome.failure, AppLogLevel::warning);
  if (!alive || generation != generation_) co_return;
  setState(state::AsyncValue<bool>::data(outcome.onDisk));
}

const state::Provider<std::shared_ptr<const AutostartEntry>> autostartServiceProvider =
    state::provider([](state::Ref&) { return std::make_shared<const AutostartEntry>(); });

const state::AsyncNotifierProvider<LaunchAtSignInNotifier> launchAtSignInProvider =
    state::asyncNotifierProvider<LaunchAtSignInNotifier>();

}  // namespace qv
