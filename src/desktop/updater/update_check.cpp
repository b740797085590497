/*
 * Fetches the latest published release and decides by build number alone whether it is newer than
 * this installation. LatestReleaseNotifier waits for the shared services and passes them to
 * checkForUpdate, which calls fetchLatestRelease and compares. Failures part ways there: an HTTP
 * error becomes a result with checkFailed set, while a manifest that cannot be read throws on
 * through both and reaches the provider.
 */
#include "desktop/updater/update_check.h"

#include <utility>

#include "platform/http/http.h"
#include "service/api/api_client.h"

namespace qv {

async::Future<UpdateServices> UpdateServicesNotifier::build() {
  // Both providers are read before the first co_await, so ref() is not touched after the coroutine
  // has been suspended.
  auto package = ref().read(packageInfoProvider);
  auto client = ref().read(apiClientProvider.future());
  auto api = co_await client;
  co_return UpdateServices{std::move(api), std::move(package)};
}

namespace {

// The architecture the service is told about; this platform's builds are not split by it.
std::optional<std::string> releaseArchitecture() { return std::nullopt; }

}  // namespace

async::Future<std::optional<AppRelease>> fetchLatestRelease(UpdateServices services) {
  http::Request options;
  options.query = {{"platform", "linux"}};
  if (auto arch = releaseArchitecture()) options.query.emplace_back("arch", *arch);
  // The body is wanted as raw text, so that an empty answer can be told apart before anything is
  // parsed.
  options.responseType = http::ResponseType::text;
  http::Response response;
  try {
    auto fetching = services.api->http().get(kLatestReleasePath, std::move(options));
    response = co_await fetching;
  } catch (const http::HttpError& error) {
    // A 404 is an answer, not a failure: nothing is published. Any other status goes on to the
    // caller.
    if (error.status() == 404) co_return std::nullopt;
    throw;
  }
  if (response.body.empty()) co_return std::nullopt;
  // A body that is no JSON object fails here like a member of the wrong type.
  co_return normaliseInstallMode(AppRelease::fromJson(json::parse(response.body)));
}

async::Future<UpdateCheckResult> checkForUpdate(UpdateServices services) {
  UpdateCheckResult result;
  // Taken before services is moved into the fetch below, so a failed check also reports the
  // installed build and version.
  result.currentBuild = parseBuildNumber(services.package.buildNumber);
  result.currentVersion = services.package.version;
  std::optional<AppRelease> release;
  try {
    auto fetching = fetchLatestRelease(std::move(services));
    // Only HttpError is caught; a JsonReadError from the manifest leaves this coroutine.
    release = co_await fetching;
  } catch (const http::HttpError&) {
    result.checkFailed = true;
    co_return result;
  }
  if (!release) co_return result;
  // Has to come before release is moved from. The comparison is strict: build 140 against 150 is
  // an update, 140 against 140 is not. The release is handed over in either case.
  result.hasUpdate = result.currentBuild < release->buildNumber;
  result.release = std::move(release);
  co_return result;
}

async::Future<UpdateCheckResult> LatestReleaseNotifier::build() {
  auto obtaining = ref().read(updateServicesProvider.future());
  auto services = co_await obtaining;
  auto checking = checkForUpdate(std::move(services));
  co_return co_await checking;
}

void refreshUpdateCheck(state::ProviderContainer& container) { container.invalidate(latestReleaseProvider); }

const state::AsyncNotifierProvider<UpdateServicesNotifier> updateServicesProvider =
    state::asyncNotifierProvider<UpdateServicesNotifier>();

const state::AsyncNotifierProvider<LatestReleaseNotifier> latestReleaseProvider =
    state::asyncNotifierProvider<LatestReleaseNotifier>();

}  // namespace qv
