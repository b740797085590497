/*
 * Keeps the geo databases up to date: it learns which release is wanted, downloads it into a
 * staging folder, checks it and makes it active through a marker file. Timers, the user's switch
 * and direct calls all lead to updateGeoDatabases, which shares one run among concurrent callers.
 * The run weighs the setting and the service's policy before it touches the network, and activates
 * only after digest and content checks. Attempt, check and refusal records in the settings steer
 * later runs. The latest outcome is also kept process-wide for diagnostics.
 */
#include "core/config/geo_update/geo_database_updater.h"

#include "core/config/geo/geo_providers.h"
#include "core/config/geo/unknown_geo_tag.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "platform/http/http_client.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/error_type_name.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace qv {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kTag = "geo";

void logGeo(const std::string& message, AppLogLevel level = AppLogLevel::info) { appLogWrite(kTag, message, level); }

// Guards lastRecorded(), which is shared by all updaters of the process and read by
// geoUpdateDiagnosticsSuffix().
std::mutex& diagMutex() {
  static std::mutex m;
  return m;
}
std::optional<GeoUpdateOutcome>& lastRecorded() {
  static std::optional<GeoUpdateOutcome> o;
  return o;
}

// Rounds down on both sides of the epoch: 1999 µs gives 1 ms, and -1 µs gives -(1 + 999) / 1000 =
// -1 ms, where plain division would give 0.
std::int64_t epochMs(async::WallTime t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

std::string randomHex8() { return crypto::hexEncode(crypto::randomBytes(4)); }

// A file that cannot be measured counts as 0 bytes. In checkStagedGeoSet a 0 for the file in use
// skips the size comparison, while a 0 for the candidate fails it.
std::uint64_t sizeOf(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// ---- the download area ----

fs::path createGeoStagingDir(const fs::path& area, const std::string& tag) {
  // The ".staging-" prefix is what pruneGeoStore looks for when it clears leftovers. Lying inside
  // the area, the folder can be renamed to its release name without a copy.
  fs::path dir = area / (".staging-" + tag + "-" + randomHex8());
  std::error_code ec;
  // create_directory reports an existing folder as false without an error code, so EEXIST is
  // filled in. The run thus never writes into a folder it did not create.
  if (!fs::create_directory(dir, ec)) throw files::FileError("could not create a staging directory", dir, ec ? ec.value() : EEXIST);
  return dir;
}

// Makes the entries of a folder (new names, renames into it) survive a crash.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw files::FileError("open for sync", folder, errno);
  const int synced = ::fsync(fd);
  // Saved at once, because close() may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw files::FileError("sync", folder, error);
}

// The marker goes through the files layer's atomic write: staged, synced, renamed, the folder
// synced, so "active" names the old release or the new one, never half of either.
void writeActiveGeoMarker(const fs::path& area, const std::string& tag) {
  // The ".tmp" ending lets pruneGeoStore collect a temporary file that a crash left behind.
  files::writeFileAtomically(area / "active", tag + "\n", {.tempPath = area / ("active." + randomHex8() + ".tmp")});
}

// Only a release whose files are synced to disk becomes active: a crash after this leaves
// either the previous release active or the new one whole.
void activateGeoRelease(const fs::path& area, const std::string& tag, const std::optional<fs::path>& staging) {
  // The tag becomes a path component below the area, so it is checked before any path is built
  // from it.
  if (!isGeoReleaseTag(tag)) throw std::invalid_argument("not a release tag");
  const fs::path folder = area / tag;
  if (staging) {
    // A complete folder of this release is already in place, so it is kept and the staged copy
    // goes.
    if (hasGeoFiles(folder)) {
      fs::remove_all(*staging);
    } else {
      // The order matters: the names inside the staging folder are synced first, an incomplete
      // target is removed because a rename cannot replace a non-empty folder, and the area is
      // synced so that the rename is durable before the marker names it.
      syncFolder(*staging);
      fs::remove_all(folder);
      fs::rename(*staging, folder);
      syncFolder(area);
    }
  }
  // Also covers the call without staging, where the release is expected to be on disk already.
  if (!hasGeoFiles(folder)) throw files::FileError("release directory incomplete", folder, ENOENT);
  writeActiveGeoMarker(area, tag);
}

// Release folders outside the keep set go whatever their age. Staging folders and temporary files
// go only once they reach ageLimit, since a younger one may belong to an update still at work.
// Entries of neither kind stay, and failures to delete are passed over.
void pruneGeoStore(const fs::path& area, const std::set<std::string>& keep, std::chrono::seconds ageLimit) {
  std::error_code ec;
  if (!fs::exists(area, ec)) return;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(area, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code rm;
    if (entry.is_directory(rm) && isGeoReleaseTag(name)) {
      if (!keep.contains(name)) fs::remove_all(entry.path(), rm);
    } else if (name.starts_with(".staging-") || name.ends_with(".tmp")) {
      auto mtime = fs::last_write_time(entry.path(), rm);
      if (!rm && now - mtime >= ageLimit) fs::remove_all(entry.path(), rm);
    }
  }
}

// The marker goes first, so that it does not name a folder that is being deleted. The empty keep
// set and zero age limit then take the releases and leftovers.
void clearGeoStore(const fs::path& area) {
  std::error_code ec;
  fs::remove(area / "active", ec);
  pruneGeoStore(area, {}, 0s);
}

// Any entry counts, even a lone marker or a leftover staging folder, so a cleanup is triggered for
// those too.
bool hasDownloadedGeo(const fs::path& area) {
  std::error_code ec;
  if (!fs::exists(area, ec)) return false;
  return fs::directory_iterator(area, ec) != fs::directory_iterator();
}

// ---- the feed ----

struct Fetcher {
  std::string baseUrl;
  std::unique_ptr<http::Client> client;
  Fetcher(const GeoUpdaterOptions& o) : baseUrl(o.baseUrl) {
    http::ClientOptions c;
    c.connectTimeout = 10s;
    c.receiveTimeout = 60s;
    c.responseType = http::ResponseType::text;
    c.extraTrustedCaFiles = o.extraTrustedCaFiles;
    c.clock = o.clock;
    client = std::make_unique<http::Client>(c);
  }
  // The coroutines hold the Fetcher by shared pointer, so this runs when the last of them and the
  // run have let go; requests still open are then cancelled.
  ~Fetcher() { client->cancelAll(); }
};

// Gets the tag without reading a page: the "latest" address answers with a redirect whose Location
// ends in "/tag/" and the release tag. An answer of any other form gives nullopt, which run()
// reports as failed.
async::Future<std::optional<std::string>> latestGeoReleaseTag(std::shared_ptr<Fetcher> f) {
  http::Request r;
  r.path = f->baseUrl + "/releases/latest";
  r.followRedirects = false;
  // With redirects not followed, a 3xx status is the expected answer and has to pass as success.
  r.validateStatus = [](int s) { return s >= 200 && s <= 399; };
  auto fetching = f->client->fetch(std::move(r));
  http::Response response = co_await fetching;
  auto location = response.headers.get("location");
  if (!location) co_return std::nullopt;
  std::string path = *location;
  // An absolute location is cut down to its path; one with a host but no slash after it becomes
  // empty and yields no tag.
  if (auto scheme = path.find("://"); scheme != std::string::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string> segments;
  for (auto s : text::split(path, '/'))
    if (!s.empty()) segments.emplace_back(s);
  // "/o/r/releases/tag/T?x=1" has lost its query by now, leaving "tag" next to last and T last.
  // Empty segments were dropped, so a trailing slash does no harm.
  if (segments.size() < 2 || segments[segments.size() - 2] != "tag" || !isGeoReleaseTag(segments.back())) co_return std::nullopt;
  co_return segments.back();
}

// Takes the first word of the checksum file, which may be followed by a file name, and accepts it
// only as 64 hex digits. With nullopt run() gives up before downloading that file.
async::Future<std::optional<std::string>> fetchPublishedSha256(std::shared_ptr<Fetcher> f, std::string tag, std::string file) {
  auto fetching = f->client->get(f->baseUrl + "/releases/download/" + tag + "/" + file + ".sha256sum");
  http::Response response = co_await fetching;
  auto tokens = text::splitWhiteSpace(text::trim(response.body));
  if (tokens.empty()) co_return std::nullopt;
  std::string first(tokens.front());
  if (first.size() != 64 || !crypto::hexDecode(first)) co_return std::nullopt;
  co_return text::toLowerAscii(first);
}

// A downloaded file, written through its descriptor and synced before it is closed.
class SyncedFileWriter {
 public:
  explicit SyncedFileWriter(const fs::path& path) : path_(path) {
    // Never through a link planted at the name, never over an existing file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw files::FileError("create", path, errno);
  }
  // Reached with an open descriptor only when a download was abandoned; the file is then closed
  // without a sync.
  ~SyncedFileWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  SyncedFileWriter(const SyncedFileWriter&) = delete;
  SyncedFileWriter& operator=(const SyncedFileWriter&) = delete;

  void write(std::string_view data) {
    // write() may take only part of the data, so the loop goes on with the rest. An interrupted
    // call is repeated, and a result of 0 is raised as EIO so that the loop cannot spin.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw files::FileError("write", path_, n < 0 ? errno : EIO);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void syncAndClose() {
    if (fd_ < 0) return;
    const int synced = ::fsync(fd_);
    const int syncError = errno;
    const int closed = ::close(fd_);
    const int closeError = errno;
    // Cleared before either throw, so the destructor does not close the same descriptor number
    // again.
    fd_ = -1;
    if (synced != 0) throw files::FileError("sync", path_, syncError);
    if (closed != 0) throw files::FileError("close", path_, closeError);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Streams one file to disk and hashes the same chunks on the way, so the file need not be read
// back. The size cap, a non-empty body and the digest must all hold before the file is synced and
// closed. On a throw the partial file stays in the staging folder, which run() removes whole.
async::Future<void> downloadGeoFile(std::shared_ptr<Fetcher> f, std::string tag, std::string file, fs::path destination,
                                    std::string expected) {
  auto out = std::make_shared<SyncedFileWriter>(destination);
  auto digest = std::make_shared<crypto::Sha256Stream>();
  auto total = std::make_shared<std::uint64_t>(0);
  http::Request r;
  r.path = f->baseUrl + "/releases/download/" + tag + "/" + file;
  http::DownloadOptions options;
  options.maxBytes = kGeoFileCap;
  std::optional<std::string> refusal;
  try {
    // The callback owns shares of the writer, digest and counter, so they live as long as the
    // download may call it.
    auto downloading = f->client->download(
        std::move(r),
        [out, digest, total](std::string_view chunk) {
          *total += chunk.size();
          out->write(chunk);
          digest->update(crypto::asBytes(chunk));
        },
        options);
    co_await downloading;
  } catch (const http::DownloadTooLarge& e) {
    refusal = e.announced() ? fmt::format("{} announces {} bytes", file, *e.announced())
                            : fmt::format("{} ran past {} bytes", file, kGeoFileCap);
  }
  if (refusal) throw GeoDownloadRefused(*refusal);
  if (*total == 0) throw GeoDownloadRefused("empty response");
  if (crypto::hexEncode(digest->finish()) != text::toLowerAscii(expected)) throw GeoDownloadRefused(file + " does not match its published SHA-256");
  out->syncAndClose();
}

template <class T>
async::Future<T> ready(T v) {
  async::Completer<T> c;
  c.complete(std::move(v));
  return c.future();
}

}  // namespace

std::string_view toString(GeoUpdateOutcome o) {
  switch (o) {
    case GeoUpdateOutcome::activated: return "activated";
    case GeoUpdateOutcome::disabled: return "disabled";
    case GeoUpdateOutcome::failed: return "failed";
    case GeoUpdateOutcome::held: return "held";
    case GeoUpdateOutcome::notDue: return "notDue";
    case GeoUpdateOutcome::refused: return "refused";
    case GeoUpdateOutcome::reverted: return "reverted";
    case GeoUpdateOutcome::upToDate: return "upToDate";
  }
  // Reached only for a value outside the enumerators.
  return "failed";
}

std::string geoUpdateDiagnosticsSuffix() {
  std::lock_guard lock(diagMutex());
  return lastRecorded() ? "; update: " + std::string(toString(*lastRecorded())) : std::string();
}

async::Future<PrefsStorePtr> GeoAutoUpdateNotifier::openSettingStore() {
  auto opening = prefs_();
  auto store = co_await opening;
  if (!store) throw std::runtime_error("the settings store is not available");
  co_return store;
}

// A setting that cannot be loaded does not fail the caller: current() answers instead, and shown_
// is left as it was.
async::Future<bool> GeoAutoUpdateNotifier::value() {
  bool v = true;
  try {
    auto loading = loadSetting();
    v = co_await loading;
  } catch (...) {
    co_return current();
  }
  shown_ = v;
  co_return v;
}

async::Future<void> GeoAutoUpdateNotifier::set(bool enabled) {
  auto storing = setSetting(enabled);
  co_await storing;
  // onWriteFailed parks a failed write in refused_. The exchange empties it while throwing, so a
  // later successful set() does not raise the old failure again.
  if (refused_) std::rethrow_exception(std::exchange(refused_, nullptr));
}

void GeoAutoUpdateNotifier::onWriteFailed(const bool&, const std::optional<bool>&, const std::optional<bool>& storedBefore,
                                          std::exception_ptr failure) {
  // The displayed value returns to what was stored before the write, or to the default if nothing
  // was.
  shown_ = storedBefore.value_or(defaultValue());
  refused_ = std::move(failure);
}

// Requires 7 days (604,800,000 ms) since the last completed check and 20 hours (72,000,000 ms)
// since the last attempt. With a check 8 days old and a failed attempt 19 hours ago the answer is
// still no. Times lying in the future give negative differences and also mean not due.
bool isGeoUpdateDue(std::int64_t nowMs, std::int64_t lastCheckMs, std::int64_t lastAttemptMs) {
  if (nowMs - lastCheckMs < 604'800'000) return false;
  return nowMs - lastAttemptMs > 71'999'999;
}

// Returns the first reason to refuse the release, or nullopt to accept it. The tests run from
// empty sets through required tags and file sizes to the tags the user's own rules need, since the
// core would not start on a rule whose tag has vanished.
std::optional<std::string> checkStagedGeoSet(const GeoTagCatalog& catalogue, GeoFileSizes candidate, GeoFileSizes inUse,
                                             const std::vector<std::string>& userRuleTexts) {
  if (catalogue.geositeTags.empty() || catalogue.geoipTags.empty()) return "a database holds no tags";
  std::vector<std::string> missing;
  if (!catalogue.geositeTags.contains("PRIVATE")) missing.push_back("geosite:private");
  for (const char* t : {"PRIVATE", "RU"})
    if (!catalogue.geoipTags.contains(t)) missing.push_back("geoip:" + text::toLowerAscii(t));
  if (!missing.empty()) return fmt::format("required tags missing: {}", fmt::join(missing, ", "));
  const std::pair<const char*, std::pair<std::uint64_t, std::uint64_t>> files[] = {
      {"geoip.dat", {candidate.geoip, inUse.geoip}}, {"geosite.dat", {candidate.geosite, inUse.geosite}}};
  for (const auto& [name, sizes] : files) {
    // Without a known size in use there is nothing to compare with, and the division below needs a
    // non-zero value.
    if (sizes.second == 0) continue;
    const double ratio = static_cast<double>(sizes.first) / static_cast<double>(sizes.second);
    // Against 10,000 bytes in use, 5,000 to 20,000 pass, both ends included.
    if (ratio < 0.5 || ratio > 2.0) return fmt::format("{} is {} bytes against {} in use", name, sizes.first, sizes.second);
  }
  std::vector<std::string> unknown;
  for (auto& r : rulesWithUnknownGeoTags(catalogue, userRuleTexts))
    if (std::find(unknown.begin(), unknown.end(), r) == unknown.end()) unknown.push_back(r);
  if (!unknown.empty()) {
    // At most five rules are named: seven unknown ones give the first five and " (+2)".
    std::vector<std::string> first(unknown.begin(), unknown.begin() + std::min<std::size_t>(5, unknown.size()));
    std::string more = unknown.size() > 5 ? fmt::format(" (+{})", unknown.size() - 5) : "";
    return fmt::format("tags of the user's rules missing: {}{}", fmt::join(first, ", "), more);
  }
  return std::nullopt;
}

GeoUpdaterOptions defaultGeoUpdaterOptions() {
  GeoUpdaterOptions o;
  o.prefs = [] { return processPrefsStore(); };
  o.policy = []() -> async::Future<PresetGeoPolicy> {
    auto loading = loadPresetCatalog();
    PresetCatalog catalog = co_await loading;
    co_return catalog.geo;
  };
  o.downloadDir = [] { return geoDownloadDir(geoDirectories().applicationSupportDirectory()); };
  // The clear comes first so that the set belongs to this run and not to an earlier call.
  o.currentSet = [] {
    clearGeoDatabasesOnce();
    return geoDatabasesOnce();
  };
  // The routing profile's rules are bound by the application entry, which holds the container.
  o.userRuleTexts = [] { return ready(std::vector<std::string>{}); };
  o.refreshProviders = [] { clearGeoDatabasesOnce(); };
  return o;
}

namespace {
// The domain rule texts of every category, once the profile has been read from the settings.
async::Future<std::vector<std::string>> userRuleTexts(state::ProviderContainer* container) {
  auto notifier = container->read(routingProfileProvider.notifier());
  auto loading = notifier->ready();
  co_await loading;
  std::vector<std::string> texts;
  for (const auto& category : container->read(routingProfileProvider).categories)
    texts.insert(texts.end(), category.domains.begin(), category.domains.end());
  co_return texts;
}
}  // namespace

// The shared set is cleared before the providers are invalidated, so that a rebuild does not pick
// up the old one.
void refreshGeoProviders(state::ProviderContainer& container) {
  clearGeoDatabasesOnce();
  container.invalidate(geoTagCatalogProvider);
  container.invalidate(activeGeoDataProvider);
}

// Both callbacks refer to the container without owning it, so it must outlive the updater and any
// run still in flight.
GeoUpdaterOptions geoUpdaterOptionsFor(state::ProviderContainer& container) {
  GeoUpdaterOptions o = defaultGeoUpdaterOptions();
  o.refreshProviders = [&container] { refreshGeoProviders(container); };
  o.userRuleTexts = [&container] { return userRuleTexts(&container); };
  return o;
}

// autoUpdate_ is built from options_.prefs after the move, which requires options_ to be declared
// before autoUpdate_ in the class.
GeoDatabaseUpdater::GeoDatabaseUpdater(GeoUpdaterOptions options) : options_(std::move(options)), autoUpdate_(options_.prefs) {}
GeoDatabaseUpdater::~GeoDatabaseUpdater() { dispose(); }

// Stops the timers only. A run in flight holds its own reference to the updater and goes on to its
// end.
void GeoDatabaseUpdater::dispose() {
  firstCheck_.cancel();
  periodicCheck_.cancel();
}

async::Future<GeoUpdateOutcome> GeoDatabaseUpdater::updateGeoDatabases(bool force) {
  // Callers join the run under way, and their own force flag then has no effect.
  if (inFlight_) return *inFlight_;
  auto running = run(force);
  // A run that finished without suspending is not stored as in flight.
  if (running.isReady()) {
    lastOutcome_ = running.hasValue() ? std::optional(running.value()) : std::nullopt;
    return running;
  }
  inFlight_ = running;
  std::weak_ptr<GeoDatabaseUpdater> weak = weak_from_this();
  // The captured shared pointer keeps the updater alive until the callback has cleared inFlight_;
  // after that the next call starts a new run.
  running.onComplete([this, weak, alive = shared_from_this()](const async::Future<GeoUpdateOutcome>& done) {
    inFlight_.reset();
    if (done.hasValue()) lastOutcome_ = done.value();
  });
  return running;
}

async::Future<GeoUpdateOutcome> GeoDatabaseUpdater::setGeoUpdatesEnabled(bool enabled) {
  auto self = shared_from_this();
  auto storing = autoUpdate_.set(enabled);
  co_await storing;
  // A run already under way may have read the old setting, so it is awaited and a fresh one
  // follows. Only its end matters here, hence its failure is noted and dropped.
  if (inFlight_) {
    auto pending = *inFlight_;
    try {
      co_await pending;
    } catch (...) {
      noteDropped(kTag, "wait for the update in flight", std::current_exception());
    }
  }
  // Switching on forces the run past the due check. Switching off needs no force: run() sees the
  // stored setting and removes the downloaded databases.
  auto running = self->updateGeoDatabases(enabled);
  GeoUpdateOutcome outcome = co_await running;
  co_return outcome;
}

// Calling it again while the periodic timer is active changes nothing. The timers hold the updater
// weakly and do not keep it alive. The 6-hour tick is only an opportunity; for the latest release,
// isGeoUpdateDue decides whether the feed is asked.
void GeoDatabaseUpdater::scheduleGeoChecks() {
  if (periodicCheck_.isActive()) return;
  std::weak_ptr<GeoDatabaseUpdater> weak = weak_from_this();
  auto tick = [weak] {
    if (auto self = weak.lock()) self->updateGeoDatabases(false).detach();
  };
  firstCheck_ = async::Timer::oneShot(45s, tick, clock());
  periodicCheck_ = async::Timer::periodic(6h, tick, clock());
}

// Decides in a fixed order: user setting, service policy, due time, wanted tag, comparison with
// what is in use, download, content check, activation. The steps before the attempt is recorded
// make no request to the release feed. The shared pointer to itself keeps the updater alive across
// the awaits.
async::Future<GeoUpdateOutcome> GeoDatabaseUpdater::run(bool force) {
  auto self = shared_from_this();
  GeoUpdateOutcome outcome = GeoUpdateOutcome::failed;
  // Each co_return below passes through here, so diagnostics show the same outcome that the caller
  // gets.
  auto record = [&](GeoUpdateOutcome o) {
    std::lock_guard lock(diagMutex());
    lastRecorded() = o;
    return o;
  };
  fs::path area;
  try {
    area = options_.downloadDir();
  } catch (...) {
    logGeo(fmt::format("geo directory unavailable ({})", errorTypeName(std::current_exception())), AppLogLevel::warning);
    co_return record(GeoUpdateOutcome::failed);
  }
  auto dropDownloaded = [&](const std::string& reason) {
    try {
      clearGeoStore(area);
      logGeo("back on the bundled geo databases: " + reason);
    } catch (...) {
      logGeo(fmt::format("could not drop downloaded geo databases ({})", errorTypeName(std::current_exception())),
             AppLogLevel::warning);
    }
    // Refreshed even when the cleanup failed, because the marker may be gone already.
    if (options_.refreshProviders) options_.refreshProviders();
  };

  auto reading = autoUpdate_.value();
  const bool enabled = co_await reading;
  if (!enabled) {
    if (hasDownloadedGeo(area)) dropDownloaded("updates switched off by the user");
    co_return record(GeoUpdateOutcome::disabled);
  }
  auto policyReading = options_.policy();
  const PresetGeoPolicy policy = co_await policyReading;
  auto opening = options_.prefs();
  std::shared_ptr<prefs::PrefsStore> store = co_await opening;
  const std::int64_t nowMs = epochMs(clock().now());
  if (policy.mode == GeoUpdateMode::bundled) {
    if (hasDownloadedGeo(area)) {
      dropDownloaded("the service asked for the bundled databases");
      co_return record(GeoUpdateOutcome::reverted);
    }
    co_return record(GeoUpdateOutcome::upToDate);
  }
  if (policy.mode == GeoUpdateMode::pinned) {
    std::optional<std::string> marker;
    try {
      marker = readActiveGeoMarker(area);
    } catch (...) {
      noteDropped(kTag, "read the active geo marker", std::current_exception());
    }
    // With the pinned release already active, the run ends without asking the feed.
    if (marker == policy.tag) co_return record(GeoUpdateOutcome::upToDate);
  }
  if (policy.mode == GeoUpdateMode::hold) co_return record(GeoUpdateOutcome::held);
  // Only an unforced run for the latest release waits its turn; a pinned release not yet active is
  // fetched at the next tick.
  if (policy.mode == GeoUpdateMode::latest && !force) {
    const auto lastCheck = store ? readSetting(*store, settings::geoLastCheckMs) : settings::geoLastCheckMs.defaultValue;
    const auto lastAttempt = store ? readSetting(*store, settings::geoLastAttemptMs) : settings::geoLastAttemptMs.defaultValue;
    if (!isGeoUpdateDue(nowMs, lastCheck, lastAttempt)) co_return record(GeoUpdateOutcome::notDue);
  }
  // Written before the work starts, so a run that fails or is cut off still counts towards the
  // 20-hour wait. The write is not awaited.
  if (store) writeSetting(*store, settings::geoLastAttemptMs, nowMs).detach();
  auto fetcher = std::make_shared<Fetcher>(options_);
  // Called only when the wanted release has been judged: up to date, reverted, refused or
  // activated. A failed run skips it, so the retry waits 20 hours and not 7 days.
  auto writeLastCheck = [&] {
    if (store) writeSetting(*store, settings::geoLastCheckMs, epochMs(clock().now())).detach();
  };
  // Holds a value while a staging folder of this run exists. Each exit in that time has to remove
  // the folder, because leaving through co_return does not reach the cleanup at the end.
  std::optional<fs::path> staging;
  std::optional<std::string> failureLine;
  try {
    auto setReading = options_.currentSet();
    const GeoDatabaseSet set = co_await setReading;
    std::optional<std::string> target;
    if (policy.mode == GeoUpdateMode::pinned) {
      target = policy.tag;
    } else {
      auto asking = latestGeoReleaseTag(fetcher);
      target = co_await asking;
    }
    if (!target) {
      logGeo("could not tell the latest release", AppLogLevel::warning);
      co_return record(GeoUpdateOutcome::failed);
    }
    // The tags are compared as text, character by character, so the order follows age only for
    // tags that sort that way, as "202401" does before "202402". The test applies to a pinned tag
    // too: one not above the bundled version brings the bundled files back.
    if (set.builtInVersion && *target <= *set.builtInVersion) {
      writeLastCheck();
      if (hasDownloadedGeo(area)) {
        dropDownloaded(*target + " is not newer than the bundled " + *set.builtInVersion);
        co_return record(GeoUpdateOutcome::reverted);
      }
      co_return record(GeoUpdateOutcome::upToDate);
    }
    if (set.activeTag == target) {
      writeLastCheck();
      co_return record(GeoUpdateOutcome::upToDate);
    }
    // A refused release is not downloaded again, even when forced, until the feed names another
    // tag. A pinned tag skips this and is checked anew.
    if (policy.mode == GeoUpdateMode::latest && store && readSetting(*store, settings::geoRefusedTag) == target) {
      writeLastCheck();
      co_return record(GeoUpdateOutcome::refused);
    }
    fs::path candidate = area / *target;
    // A release kept from an earlier update is reused. staging then stays empty, and activation
    // only has to rewrite the marker.
    if (!hasGeoFiles(candidate)) {
      staging = createGeoStagingDir(area, *target);
      candidate = *staging;
      for (std::string file : {"geoip.dat", "geosite.dat"}) {
        auto digestFetch = fetchPublishedSha256(fetcher, *target, file);
        auto digest = co_await digestFetch;
        if (!digest) {
          logGeo(*target + ": no published SHA-256 for " + file, AppLogLevel::warning);
          std::error_code ec;
          fs::remove_all(*staging, ec);
          co_return record(GeoUpdateOutcome::failed);
        }
        auto downloading = downloadGeoFile(fetcher, *target, file, *staging / file, *digest);
        co_await downloading;
      }
    }
    auto catalogueReading = readGeoTagCatalog(candidate);
    const GeoTagCatalog catalogue = co_await catalogueReading;
    auto rulesReading = options_.userRuleTexts ? options_.userRuleTexts() : ready(std::vector<std::string>{});
    const std::vector<std::string> rules = co_await rulesReading;
    const fs::path inUseDir = set.directory;
    // The candidate is measured against the directory in use, be it bundled or downloaded.
    auto problem = checkStagedGeoSet(catalogue, {sizeOf(candidate / "geoip.dat"), sizeOf(candidate / "geosite.dat")},
                                     {sizeOf(inUseDir / "geoip.dat"), sizeOf(inUseDir / "geosite.dat")}, rules);
    if (problem) {
      logGeo("release " + *target + " refused: " + *problem, AppLogLevel::warning);
      if (store) writeSetting(*store, settings::geoRefusedTag, *target).detach();
      writeLastCheck();
      if (staging) {
        std::error_code ec;
        fs::remove_all(*staging, ec);
      }
      co_return record(GeoUpdateOutcome::refused);
    }
    // The download may have taken long enough for the user to switch updates off, so the setting
    // is read again right before activation.
    auto rereading = autoUpdate_.value();
    const bool stillOn = co_await rereading;
    if (!stillOn) {
      if (staging) {
        std::error_code ec;
        fs::remove_all(*staging, ec);
      }
      co_return record(GeoUpdateOutcome::disabled);
    }
    std::optional<std::string> previous;
    try {
      // Must be read before activateGeoRelease overwrites the marker.
      previous = readActiveGeoMarker(area);
    } catch (...) {
      noteDropped(kTag, "read the active geo marker", std::current_exception());
    }
    if (options_.beforeActivation) options_.beforeActivation(candidate);
    activateGeoRelease(area, *target, staging);
    staging.reset();
    std::set<std::string> keep = {*target};
    // The new files serve from the next connect, so the previous release is spared while it may
    // still be in use. It goes at a later prune that no longer keeps it.
    if (previous) keep.insert(*previous);
    pruneGeoStore(area, keep, 2h);
    if (store) store->remove(settings::geoRefusedTag.key).detach();
    writeLastCheck();
    // Comes after the marker is written, so that whoever reloads finds the new release.
    if (options_.refreshProviders) options_.refreshProviders();
    logGeo(fmt::format("geo databases {} active from the next connect (were {})", *target,
                       set.activeTag.value_or(set.builtInVersion.value_or("unknown"))));
    outcome = GeoUpdateOutcome::activated;
  } catch (const GeoDownloadRefused& e) {
    failureLine = std::string("download refused: ") + e.what();
  } catch (...) {
    failureLine = fmt::format("update failed ({})", errorTypeName(std::current_exception()));
  }
  // The handlers only set the message; logging and removal of the staging folder happen here for
  // both.
  if (failureLine) {
    logGeo(*failureLine, AppLogLevel::warning);
    if (staging) {
      std::error_code ec;
      fs::remove_all(*staging, ec);
    }
    co_return record(GeoUpdateOutcome::failed);
  }
  co_return record(outcome);
}

}  // namespace qv
