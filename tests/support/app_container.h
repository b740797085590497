#pragma once
// The provider container a test of the application runs against, built as the start builds
// it: the settings store over a file in a folder of the test's own and the package's details,
// then the test's own overrides. With the fake service it talks to that service, and with the
// keyring the process's test keyring is unlocked before anything reads it.
//
//   test::FakeService service;
//   test::AppContainer app{"qv-email-ui-", {.service = &service, .keyring = true}};
//   app.start({guestLinkAllowedHostsProvider.overrideWithValue(hosts)});
//   app->read(sessionProvider) ...
//   async::runUntil(app.prefs()->setBool(settings::closeToTray.key, true));  // before or after the start
//   app.start();  // again: a new container over the same settings file and keyring, the next launch
//
// At the end the container goes first, then the store's last write is waited for: a write
// still on its way would make the folder again after it is removed.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"
#include "service/api/service_endpoint.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"

namespace qv::test {

// The package the tests' builds present themselves as.
inline PackageInfo testPackage(std::string version = "1.0.0", std::string build = "1") {
  return PackageInfo{"Quorvane", "com.quorvane.app", std::move(version), std::move(build), ""};
}

struct AppContainerOptions {
  // The endpoint: the fake service's address (also as the account site) and its certificate.
  const FakeService* service = nullptr;
  bool keyring = false;
  // None leaves the package unknown: what needs it (the service client) cannot be made.
  std::optional<PackageInfo> package = testPackage();
  // For a store whose writes fail.
  prefs::PrefsOptions store;
};

class AppContainer {
 public:
  using Options = AppContainerOptions;

  explicit AppContainer(const std::string& folderPrefix, Options options = {})
      : folder_(folderPrefix), options_(std::move(options)) {
    if (options_.keyring) SessionKeyring::forProcess().unlock();
  }
  ~AppContainer() { stop(); }
  AppContainer(const AppContainer&) = delete;
  AppContainer& operator=(const AppContainer&) = delete;

  // Builds the container, `extra` after the fixture's own. One that is running is stopped
  // first and the settings file read anew, as the next launch reads it: an override that takes
  // the store itself (`prefs()`) is made after a stop(), so that it is the new launch's store.
  state::ProviderContainer& start(std::vector<state::Override> extra = {}) {
    if (container_) stop();
    std::vector<state::Override> overrides{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs())),
    };
    if (options_.package) overrides.push_back(packageInfoProvider.overrideWithValue(*options_.package));
    if (options_.service) {
      const FakeService& s = *options_.service;
      overrides.push_back(apiEndpointProvider.overrideWithValue(ApiEndpoint{s.baseUrl(), s.baseUrl(), {s.caFile()}}));
    }
    for (auto& o : extra) overrides.push_back(std::move(o));
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    return *container_;
  }

  void stop() {
    container_.reset();
    if (!prefs_) return;
    try {
      async::runUntil(prefs_->whenPersisted());
    } catch (const std::exception& e) {
      // A test that makes the writes fail sees its failure where it looks for it.
      if (!options_.store.beforeRename) ADD_FAILURE() << "the settings file was still being written: " << e.what();
    }
    prefs_.reset();
  }

  state::ProviderContainer& operator*() const { return *container_; }
  state::ProviderContainer* operator->() const { return container_.get(); }
  bool running() const { return container_ != nullptr; }

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path settingsFile() const { return folder() / "shared_preferences.json"; }
  // The settings store over the file: opened at its first use (a test may write before the
  // launch), again after stop().
  const PrefsStorePtr& prefs() {
    if (!prefs_) prefs_ = prefs::PrefsStore::openNow(settingsFile(), "qv", options_.store);
    return prefs_;
  }

 private:
  files::TempDir folder_;
  Options options_;
  PrefsStorePtr prefs_;
  std::unique_ptr<state::ProviderContainer> container_;
};

}  // namespace qv::test
