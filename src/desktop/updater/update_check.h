#pragma once
// Asking the service for the latest build of this platform and comparing it with this
// installation. The answer is asked for once a run, when it is first read, and kept:
//
//   auto watch = container.listen(latestReleaseProvider,
//       [](const state::AsyncValue<UpdateCheckResult>& check) { ... }, {.fireImmediately = true});
//   refreshUpdateCheck(container);     // "Check again": the previous result stays while it runs
//
// A failure of the HTTP client (no connection, a time-out, a status other than 404) is a
// failed check; 404 or an empty body means none is published; a manifest that cannot be read
// (a member of the wrong type, a body that is no object) ends in the provider's error state.

#include <memory>
#include <optional>

#include "desktop/updater/release/app_release.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/settings/package_info.h"

namespace qv {

class ApiClient;

// What the updater borrows: the service client (its HTTP client carries the base address,
// the identity headers, the session and the transport retry) and this build's identity.
struct UpdateServices {
  std::shared_ptr<ApiClient> api;
  PackageInfo package;
};

class UpdateServicesNotifier : public state::AsyncNotifier<UpdateServices> {
 public:
  async::Future<UpdateServices> build() override;
};
extern const state::AsyncNotifierProvider<UpdateServicesNotifier> updateServicesProvider;

inline constexpr const char* kLatestReleasePath = "/api/app-meta/latest";

// The latest release for "linux", normalised; none when the service has none (404, or an
// answer without a body). Other failures of the HTTP client are passed on as they are.
async::Future<std::optional<AppRelease>> fetchLatestRelease(UpdateServices services);

async::Future<UpdateCheckResult> checkForUpdate(UpdateServices services);

// Kept for the application's life: one check when first read, another only on refresh.
class LatestReleaseNotifier : public state::AsyncNotifier<UpdateCheckResult> {
 public:
  async::Future<UpdateCheckResult> build() override;
};
extern const state::AsyncNotifierProvider<LatestReleaseNotifier> latestReleaseProvider;

// Runs the check again ("Check again", "Retry"); watchers see the previous result, loading.
void refreshUpdateCheck(state::ProviderContainer& container);

}  // namespace qv
