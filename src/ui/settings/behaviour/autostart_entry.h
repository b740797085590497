#pragma once
// Launch at sign-in: a desktop entry in the user's XDG autostart folder that starts this
// program hidden in the tray ("--autostart"). The entry itself is the setting: it is on when
// the file exists and is not disabled by its own keys, so a user who deletes or edits it by
// hand sees that here.
//
//   auto entry = container.read(autostartServiceProvider);
//   enableAutostart(*entry);                 // ~/.config/autostart/com.quorvane.app.desktop
//   readLaunchAtSignIn(*entry);              // true
//   container.read(launchAtSignInProvider.notifier())->setLaunchAtSignIn(false);

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/async/serial_chain.h"
#include "platform/files/files.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr std::string_view kAutostartFileName = "com.quorvane.app.desktop";
inline constexpr std::string_view kAutostartArgument = "--autostart";

// The autostart service: where the entry goes and which program it starts. The fields after
// the launcher path say where the environment, the user's home and the running program come
// from; their defaults read this process.
struct AutostartEntry {
  // The packaged launcher, preferred over a copy of the program under /opt/quorvane/.
  std::string launcherPath = "/usr/bin/quorvane";
  files::EnvLookup env = files::processEnvironment();
  // The home folder of the password database's entry for this user, none when there is none.
  std::function<std::optional<std::filesystem::path>()> userDatabaseHome;
  // The running program's resolved executable path.
  std::function<std::string()> runningExecutable;

  AutostartEntry();
};

// The entry's file: "$XDG_CONFIG_HOME" when it is absolute, else "$HOME/.config", then
// "autostart/com.quorvane.app.desktop". A missing or relative HOME is taken from the password
// database instead, so the entry never lands relative to the working folder; none when that
// has no home either.
std::optional<std::filesystem::path> autostartEntryPath(const AutostartEntry& entry);
// The program the entry starts: the running one, or the packaged launcher when the running
// one lives under /opt/quorvane/ and the launcher exists.
std::string autostartExecPath(const AutostartEntry& entry);
// One argument of an Exec line, quoted as desktop entries require and escaped as their
// strings are.
std::string quoteExecArgument(std::string_view argument);
// The entry's text for the program.
std::string autostartEntryText(std::string_view programPath);
// Whether an entry's text leaves it enabled: neither "Hidden=true" nor
// "X-GNOME-Autostart-enabled=false" in its "[Desktop Entry]" group.
bool autostartEntryEnabled(std::string_view text);

// Whether the entry exists and is enabled; false when it cannot be read.
bool readLaunchAtSignIn(const AutostartEntry& entry);
// Writes the entry atomically (a staging file set to 0644, then renamed over the entry).
// Throws files::FileError, or std::runtime_error when no home folder is known.
void enableAutostart(const AutostartEntry& entry);
// Deletes the entry when it exists; a failure is dropped (the caller reads the entry again).
void disableAutostart(const AutostartEntry& entry);

extern const state::Provider<std::shared_ptr<const AutostartEntry>> autostartServiceProvider;

// The launch-at-sign-in switch: what the entry on disk says. A change shows at once; the file
// work runs off the main loop, one change after another; once a change has failed, or after
// a removal, the switch shows what the entry then says (unless a newer change was asked for).
class LaunchAtSignInNotifier final : public state::AsyncNotifier<bool> {
 public:
  async::Future<bool> build() override;
  async::Future<void> setLaunchAtSignIn(bool enabled);

 private:
  async::SerialChain fileWork_;
  unsigned generation_ = 0;
};

extern const state::AsyncNotifierProvider<LaunchAtSignInNotifier> launchAtSignInProvider;

}  // namespace qv
