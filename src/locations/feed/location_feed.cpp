/*
 * Gets the locations of a subscription from its server and falls back to a sealed cache when that
 * fails. A pull is registered per subscription id, so callers asking for the same link share one
 * future; when it ends and is still registered it records its inputs and starts a cache write.
 * Connecting prefers the cache, while the due check compares the cached list's age with the
 * interval the server gave. The coroutines share one State object, which keeps them valid after
 * the feed itself is gone.
 */
#include "locations/feed/location_feed.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config/core_config_errors.h"
#include "locations/location_work.h"
#include "locations/model/location_list_document.h"
#include "locations/subscription_body.h"
#include "locations/xray_json_body.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "service/device/device_identity.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/error_type_name.h"

namespace qv {

namespace {

// A pull that callers can join. The token tells two pulls of the same id apart, which the link
// alone can't do when a pull is started again for the same link.
struct InFlightPull {
  async::Future<PulledLocations> result;
  std::string key;  // the link the pull was started for
  std::uint64_t token = 0;
};

}  // namespace

// Owned jointly by the feed and its running coroutines. There is at most one registered pull per
// subscription id, and only that one may write to pullMemory or the cache.
struct LocationFeed::State {
  LocationFeedOptions options;
  // What the last registered pull was asked with and the update interval it got. It lives in
  // memory only, so after a restart the first due check always pulls.
  std::map<std::int64_t, PullMemoryEntry> pullMemory;
  std::map<std::int64_t, InFlightPull> pullsInFlight;
  std::uint64_t tokens = 0;      // one per pull
  std::uint64_t pullOrder = 0;   // the order pulls started in, for the cache writes

  async::Clock& clock() const { return options.clock ? *options.clock : async::currentClock(); }
  // Dereferenced without a check: the options must come with a store.
  SealedLocationStore& store() const { return *options.store; }
};

namespace {

using StatePtr = std::shared_ptr<LocationFeed::State>;

// GCC 12 misjudges the bounds of the error's text when its constructor is inlined here
// (a false -Warray-bounds on the string concatenation), so it is built out of line.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
[[gnu::noinline]] LocationPickError pickError(std::string message) { return LocationPickError(std::move(message)); }
#pragma GCC diagnostic pop

// A subscription without a key counts as one with an empty link, which pullSubscription turns
// down.
std::string linkOf(const Subscription& s) { return s.key.value_or(""); }

// The link has to match as well as the id. After a link change the older pull may still be
// running, but its answer belongs to the old link and must not be joined.
std::optional<async::Future<PulledLocations>> registeredPull(const LocationFeed::State& s, const Subscription& sub) {
  auto it = s.pullsInFlight.find(sub.id);
  if (it == s.pullsInFlight.end() || it->second.key != linkOf(sub)) return std::nullopt;
  return it->second.result;
}

bool isRegistered(const LocationFeed::State& s, std::int64_t id, std::uint64_t token) {
  auto it = s.pullsInFlight.find(id);
  return it != s.pullsInFlight.end() && it->second.token == token;
}

// No cache, a document that doesn't decode and a failing store all come back as nullopt, so
// callers have a single case to handle. State and subscription are taken by value because the
// coroutine can outlast its caller's arguments.
async::Future<std::optional<PulledLocations>> readCached(StatePtr s, Subscription sub) {
  const std::int64_t id = sub.id;
  try {
    auto reading = s->store().readSealedCache(id);
    const std::optional<std::string> text = co_await reading;
    if (!text) co_return std::nullopt;
    // The lambda owns a copy of the text since it may run on a worker. The length goes along so
    // that the place to run can depend on the amount of work.
    auto decoding = runInlineOrInWorker(text::utf16Length(*text), [text = *text] {
      return decodeLocationListDocument(json::parseOrdered(text));
    });
    std::optional<PulledLocations> pulled = co_await decoding;
    if (!pulled) co_return std::nullopt;
    // Only the rows and the fetch time are written to the cache. The remaining fields describe a
    // live answer, so they are cleared here rather than left to whatever decoding sets.
    pulled->fromCache = true;
    pulled->hwidNotSupported = false;
    pulled->userinfo.reset();
    pulled->title.reset();
    co_return pulled;
  } catch (...) {
    appLogWrite("vpn",
                fmt::format("sub {}: cached server list unreadable ({}) — treated as no cache", id,
                            errorTypeName(std::current_exception())),
                AppLogLevel::warning);
  }
  co_return std::nullopt;
}

// Encodes and stores a finished pull. It runs detached, after the list has been handed out, so a
// failure can only be logged; the cost is that the next start has no newer cache.
async::Future<void> cacheLocations(StatePtr s, std::int64_t id, PulledLocations pulled, std::size_t bodyUnits,
                                   std::uint64_t generation, std::uint64_t order) {
  try {
    const auto fetchedAtMs = pulled.fetchedAt.time_since_epoch().count();
    auto encoding = runInlineOrInWorker(bodyUnits, [entries = std::move(pulled.entries), fetchedAtMs] {
      return encodeLocationListDocument(entries, fetchedAtMs);
    });
    std::string document = co_await encoding;
    auto writing = s->store().writeSealedCache(id, std::move(document), generation, order);
    co_await writing;
  } catch (...) {
    appLogWrite("vpn",
                fmt::format("sub {}: server list not cached ({})", id, errorTypeName(std::current_exception())),
                AppLogLevel::warning);
  }
}

// Anything but the feed's own failures becomes a fetch failure whose text names no link.
[[noreturn]] void rethrowAsPullFailure(const std::exception_ptr& failure, const std::string& link) {
  try {
    std::rethrow_exception(failure);
  } catch (const SubscriptionFetchError&) {
    // Rethrown as the same object, so the unreachable flag survives for whoever words the error.
    throw;
  } catch (const LocationPickError&) {
    throw;
  } catch (const std::exception& e) {
    // The message of a foreign exception may quote the address it failed on, so the link is passed
    // along to have its secrets taken out of the text.
    throw SubscriptionFetchError("Subscription fetch failed: " + withoutLinkSecrets(e.what(), link), false);
  } catch (...) {
    throw SubscriptionFetchError("Subscription fetch failed: unknown failure", false);
  }
}

// Tries the addresses of one subscription in turn, then the cache, then fails. Both counters are
// read before the first co_await, so they mark when the pull started and not when its answer came;
// the cache write passes them on to the store.
async::Future<PulledLocations> pullSubscription(StatePtr s, Subscription sub, std::uint64_t token) {
  const std::uint64_t generation = s->store().keys().cacheGeneration();
  const std::uint64_t order = ++s->pullOrder;
  const std::int64_t id = sub.id;
  const std::string link = linkOf(sub);
  // Fails before any network use, and the cache is not consulted either.
  if (link.empty()) throw pickError(fmt::format("Subscription {} has no link yet (provisioning)", id));

  auto identifying = s->options.deviceDetails();
  const DeviceDetails device = co_await identifying;

  struct Candidate {
    std::string url;
    std::string label;
  };
  // The JSON address goes first and the plain link second. When the link already is the JSON
  // address the two are equal, and only one request is made.
  std::vector<Candidate> candidates;
  const std::string json = subscriptionJsonUrl(link);
  if (json != link) candidates.push_back({json, "/json"});
  candidates.push_back({link, "bare-url"});

  std::exception_ptr lastFailure;
  std::optional<SubscriptionFetchResult> answer;
  std::vector<LocationEntry> entries;
  for (const auto& candidate : candidates) {
    bool stop = false;
    try {
      // A negative id marks a guest subscription, and the fetcher is told so.
      auto fetching = s->options.fetcher->fetchSubscription(candidate.url, device, id < 0);
      SubscriptionFetchResult fetched = co_await fetching;
      auto parsing = parseSubscriptionBodyAsync(fetched.body);
      SubscriptionParseResult parsed = co_await parsing;
      logParseIssues(id, candidate.label, parsed.issues);
      // An answer counts only if it has rows. One that parses to nothing is recorded as a failure
      // and the next address gets its turn.
      if (!parsed.entries.empty()) {
        entries = capPulledEntries(id, candidate.label, std::move(parsed.entries));
        answer = std::move(fetched);
        break;
      }
      lastFailure = std::make_exception_ptr(pickError(fmt::format("Subscription ({}) returned no servers", candidate.label)));
    } catch (const SubscriptionRefused&) {
      lastFailure = std::current_exception();
      stop = true;  // a refused URL would be refused again
    } catch (const SubscriptionFetchError& e) {
      lastFailure = std::current_exception();
      stop = e.unreachable();  // no answer at all: the network is taken to be down
    } catch (...) {
      // Other failures, a body that can't be parsed among them, don't end the loop: the other
      // address may still answer well. Only the last failure is kept.
      lastFailure = std::current_exception();
    }
    if (stop) break;
  }

  if (answer) {
    warnIfOnlyPanelPlaceholders(id, entries, answer->hwidNotSupported);
    logPanelRouting(id, entries);
    PulledLocations pulled;
    pulled.entries = uniqueLocationNames(std::move(entries));
    pulled.fetchedAt = std::chrono::time_point_cast<std::chrono::milliseconds>(s->clock().now());
    pulled.fromCache = false;
    pulled.userinfo = answer->userinfo;
    pulled.title = answer->title;
    pulled.hwidNotSupported = answer->hwidNotSupported;
    // A pull that was forgotten or replaced in the meantime still gives its list to those waiting
    // for it, but leaves no trace in the memory or the cache.
    if (isRegistered(*s, id, token)) {
      s->pullMemory[id] = PullMemoryEntry{pullInputsOf(sub), answer->updateInterval};
      // The pull does not wait for its cache write.
      cacheLocations(s, id, pulled, text::utf16Length(answer->body), generation, order).detach();
    }
    co_return pulled;
  }

  // No address gave rows. A cached list of any age is preferred to an error and is recognisable by
  // fromCache; the failure is thrown only when there is none.
  auto reading = readCached(s, sub);
  std::optional<PulledLocations> cached = co_await reading;
  if (cached) co_return std::move(*cached);
  if (!lastFailure) lastFailure = std::make_exception_ptr(SubscriptionFetchError("Subscription fetch failed", false));
  rethrowAsPullFailure(lastFailure, link);
}

// The one place that starts pulls. A caller with the same link joins the running one, and a new
// link takes over the slot.
async::Future<PulledLocations> pullLocationsOf(const StatePtr& s, const Subscription& subscription) {
  if (auto running = registeredPull(*s, subscription)) return *running;
  const std::uint64_t token = ++s->tokens;
  const std::int64_t id = subscription.id;
  // Registered before the pull starts, so the pull finds itself registered when it ends; a
  // pull for an older link keeps running but is no longer registered.
  auto& slot = s->pullsInFlight[id];
  slot.key = linkOf(subscription);
  slot.token = token;
  auto result = pullSubscription(s, subscription, token);
  // The slot is looked up again instead of using the reference above, because the entry may have
  // been erased or replaced while pullSubscription ran its first part.
  if (auto it = s->pullsInFlight.find(id); it != s->pullsInFlight.end() && it->second.token == token) {
    it->second.result = result;
  }
  // The weak pointer keeps the callback from holding the state alive. The token protects a
  // successor: if pull 1 for an old link ends after pull 2 took the slot, the tokens differ and
  // the entry of pull 2 stays.
  result.onComplete([weak = std::weak_ptr<LocationFeed::State>(s), id, token](const async::Future<PulledLocations>&) {
    if (auto st = weak.lock(); st && isRegistered(*st, id, token)) st->pullsInFlight.erase(id);
  });
  return result;
}

// Connecting should not wait for the network, so a cached list with at least one real location is
// used whatever its age. Without a cache the pull's failure reaches the caller.
async::Future<PulledLocations> pullForConnectOf(StatePtr s, Subscription sub) {
  auto reading = readCached(s, sub);
  std::optional<PulledLocations> cached = co_await reading;
  if (!cached) {
    auto pulling = pullLocationsOf(s, sub);
    PulledLocations fresh = co_await pulling;
    co_return fresh;
  }
  if (!onlyPanelPlaceholders(*cached)) co_return std::move(*cached);
  // Only the panel's notices: ask the panel again, and keep the notices when it does not answer.
  std::optional<PulledLocations> fresh;
  try {
    auto pulling = pullLocationsOf(s, sub);
    fresh = co_await pulling;
  } catch (...) {
    noteDropped("vpn", "pull the locations again past the panel's notices", std::current_exception());
  }
  co_return fresh ? std::move(*fresh) : std::move(*cached);
}

}  // namespace

// The test for empty is needed because all_of is true for no elements; an empty list is not a list
// of notices.
bool onlyPanelPlaceholders(const PulledLocations& pulled) {
  return !pulled.entries.empty() && std::all_of(pulled.entries.begin(), pulled.entries.end(), isPanelPlaceholder);
}

// Only the fetcher has a default. The store and deviceDetails must be set by the caller, since
// pulls use both unchecked.
LocationFeed::LocationFeed(LocationFeedOptions options) : state_(std::make_shared<State>()) {
  if (!options.fetcher) options.fetcher = std::make_shared<SubscriptionFetcher>();
  state_->options = std::move(options);
}

// Running pulls hold the state themselves and finish after the feed has been destroyed.
LocationFeed::~LocationFeed() = default;

SealedLocationStore& LocationFeed::store() const { return state_->store(); }
async::Clock& LocationFeed::clock() const { return state_->clock(); }
const std::map<std::int64_t, PullMemoryEntry>& LocationFeed::pullMemory() const { return state_->pullMemory; }
// With the memory gone the next due check pulls, even if the cached list is still fresh.
void LocationFeed::clearSubscriptionPullMemory() { state_->pullMemory.clear(); }

async::Future<void> LocationFeed::forgetSubscriptionLocations(std::int64_t subscriptionId) {
  state_->pullMemory.erase(subscriptionId);
  // A pull still on its way would remember the link and write its files back once it answers:
  // no longer registered, it does neither.
  state_->pullsInFlight.erase(subscriptionId);
  // A copy of the pointer, so nothing after the co_await needs the feed to be alive still.
  auto store = state_->options.store;
  try {
    auto deleting = deleteSubscriptionCacheFiles(*store, subscriptionId);
    co_await deleting;
  } catch (...) {
    // A file left behind is read by no one: the id is never given again.
    noteDropped("locations", "delete the cache files of a removed subscription", std::current_exception());
  }
}

std::optional<async::Future<PulledLocations>> LocationFeed::inFlightPullFor(const Subscription& subscription) const {
  return registeredPull(*state_, subscription);
}

async::Future<PulledLocations> LocationFeed::pullLocations(const Subscription& subscription) {
  return pullLocationsOf(state_, subscription);
}

async::Future<std::optional<PulledLocations>> LocationFeed::readCachedLocations(const Subscription& subscription) {
  return readCached(state_, subscription);
}

async::Future<PulledLocations> LocationFeed::pullForConnect(const Subscription& subscription) {
  return pullForConnectOf(state_, subscription);
}

std::optional<async::Future<PulledLocations>> inFlightPullFor(const LocationFeed& feed, const Subscription& subscription) {
  return feed.inFlightPullFor(subscription);
}

namespace {

// Returns the cached list while it is younger than the server's update interval, otherwise pulls.
// The memory must hold an entry with the same inputs and a known interval, so a changed link
// always leads to a pull.
async::Future<PulledLocations> pullIfDue(StatePtr s, Subscription sub) {
  const auto memory = s->pullMemory.find(sub.id);
  if (memory != s->pullMemory.end() && memory->second.inputs == pullInputsOf(sub) && memory->second.updateInterval) {
    // Copied before the first co_await: the memory can be cleared while this waits, which would
    // leave the iterator dangling.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(*memory->second.updateInterval);
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(s->clock().now());
    // An expiry of 0 or less is none known.
    const bool guestExpiresSoon =
        sub.id < 0 && sub.expiryTime > 0 && WallTimeMs(std::chrono::milliseconds(sub.expiryTime)) < now + interval;
    // A guest subscription that ends within the interval is pulled at once. With an interval of
    // one hour and an expiry 30 minutes away, the cached list would otherwise outlive the
    // subscription.
    if (!guestExpiresSoon) {
      auto reading = readCached(s, sub);
      std::optional<PulledLocations> cached = co_await reading;
      // Another caller may have started a pull while the cache was being read; joining it gives
      // the newer list.
      if (auto running = registeredPull(*s, sub)) {
        PulledLocations joined = co_await *running;
        co_return joined;
      }
      // A list without rows holds nothing to dial, as one of only the panel's notices does.
      if (cached && !cached->entries.empty() && !onlyPanelPlaceholders(*cached)) {
        const auto age = now - cached->fetchedAt;
        // With an interval of one hour a list 20 minutes old is returned and one exactly an hour
        // old is pulled again. A negative age means that the clock was set back, and such a list
        // is not relied on.
        if (age >= std::chrono::milliseconds(0) && age < interval) co_return std::move(*cached);
      }
    }
  }
  auto pulling = pullLocationsOf(s, sub);
  PulledLocations pulled = co_await pulling;
  co_return pulled;
}

}  // namespace

async::Future<PulledLocations> LocationFeed::pullIfDue(const Subscription& subscription) {
  if (auto running = registeredPull(*state_, subscription)) return *running;
  // The qualifier is needed: inside the class the plain name finds this member and not the
  // coroutine above.
  return qv::pullIfDue(state_, subscription);
}

async::Future<PulledLocations> pullSubscriptionIfDue(LocationFeed& feed, const Subscription& subscription) {
  return feed.pullIfDue(subscription);
}

// Leaves fetcher and clock unset, so the constructor makes a fetcher and the time comes from the
// current clock. The lambda shares ownership of the identity, which therefore lives as long as the
// feed's state.
std::shared_ptr<LocationFeed> makeLocationFeed(state::ProviderContainer& container) {
  LocationFeedOptions options;
  options.store = container.read(sealedLocationStoreProvider);
  auto identity = container.read(deviceIdentityProvider);
  options.deviceDetails = [identity] { return identity->deviceDetailsOnce(); };
  return std::make_shared<LocationFeed>(std::move(options));
}

const state::Provider<std::shared_ptr<LocationFeed>> locationFeedProvider =
    state::provider([](state::Ref& ref) { return makeLocationFeed(ref.container()); });

}  // namespace qv
