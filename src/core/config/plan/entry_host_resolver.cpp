/*
 * Turns host names into IP addresses and remembers what worked. The hosts of one pass share a Run
 * record, and each tries in turn the literal check, the in-process memo and a race of DoH
 * resolvers. After that come the system resolver and the stored last-good address, in an order
 * that depends on whether a session is still up. The memo and the bench of failing resolvers
 * outlast a pass, while the stored cache is loaded at most once per pass and written back at its
 * end if dirty. Separate helpers at the end report the host's IPv6 state and interface addresses.
 */
#include "core/config/plan/entry_host_resolver.h"

#include "core/config/values/ip_address.h"
#include "platform/async/timer.h"
#include "platform/async/when_all.h"
#include "platform/http/http_client.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qv {
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using HostMap = std::map<std::string, std::vector<std::string>>;

namespace {
// Bench and memo times are compared on the monotonic clock, so setting the wall clock neither
// frees nor prolongs them. The stored cache uses wall time because its entries must keep their age
// across restarts.
constexpr auto kBenchTime = 5min;
constexpr auto kLongLived = 60s;
constexpr auto kShortLived = 15s;
// In microseconds to match nowUs below: 30 * 86,400 s * 1,000,000 = 2,592,000,000,000.
constexpr std::int64_t kMaxCacheAgeUs = 2'592'000'000'000;  // 30 days
}  // namespace

const std::vector<DohResolver>& publicDohResolvers() {
  // Resolvers are listed by IP literal, so reaching one needs no name lookup first. The label is
  // the key of the bench map, so it must differ from row to row or two resolvers would be benched
  // together.
  static const std::vector<DohResolver> table = {
      {"1.1.1.1", "cloudflare", "/dns-query"},
      {"8.8.8.8", "google", "/resolve"},
      {"94.140.14.140", "adguard", "/resolve"},
      {"185.222.222.222", "dns-sb", "/dns-query"},
  };
  return table;
}

// Trimmed because the kernel ends the value with a newline: "1\n" is on, "0\n" and an empty text
// are off.
bool isSysctlOn(std::string_view text) { return text::trim(text) == "1"; }

// ---- the entry IP cache ----

EntryIpCache loadEntryIpCache(const prefs::PrefsStore* store, Clock::time_point now) {
  EntryIpCache cache;
  if (!store) return cache;
  try {
    // The current format wins; the older key is read only when this one has no value.
    if (auto current = readSetting(*store, settings::entryIpCache)) {
      auto doc = nlohmann::json::parse(*current);
      if (!doc.is_object()) return {};
      const auto nowUs = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
      for (const auto& [host, value] : doc.items()) {
        // An entry without a usable address is skipped but does not set dirty, so it leaves the
        // store only when something else causes a save.
        if (!value.is_object() || !value.contains("ip") || !value["ip"].is_string() ||
            !isIpAddressText(value["ip"].get<std::string>())) {
          continue;
        }
        if (!value.contains("at") || !value["at"].is_number_integer()) {
          cache.dirty = true;
          continue;
        }
        const std::int64_t atMs = value["at"].get<std::int64_t>();
        // An entry exactly 30 days old still stays. Dropping an older one sets dirty, so the store
        // loses it at the next save too.
        if (nowUs - atMs * 1000 > kMaxCacheAgeUs) {
          cache.dirty = true;
          continue;
        }
        cache.entries[host] = LastGoodIp{value["ip"].get<std::string>(), Clock::time_point(std::chrono::milliseconds(atMs))};
      }
      return cache;
    }
    if (auto legacy = readSetting(*store, settings::entryIpCacheV1)) {
      // The older format has no timestamps, so its entries are stamped with the current time and
      // their 30 days start now. Setting dirty makes the save write the new format and remove the
      // old key.
      cache.dirty = true;
      auto doc = nlohmann::json::parse(*legacy);
      if (doc.is_object()) {
        for (const auto& [host, value] : doc.items()) {
          if (value.is_string() && isIpAddressText(value.get<std::string>())) {
            cache.entries[host] = LastGoodIp{value.get<std::string>(), now};
          }
        }
      }
      return cache;
    }
  } catch (...) {
    // Text that does not parse counts as an empty cache with dirty unset, so a broken value does
    // not by itself cause a write.
    return {};
  }
  return cache;
}

async::Future<void> saveEntryIpCache(EntryIpCache& cache, prefs::PrefsStore* store) {
  // The cache is taken by reference and the store by plain pointer: the caller must keep both
  // alive until the future completes.
  if (!cache.dirty || !store) co_return;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [host, entry] : cache.entries) {
    // Plain integer division rounds toward zero, hence the separate branch for negative values:
    // -1000 us gives -1 ms and -1001 us gives -2 ms.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(entry.at.time_since_epoch()).count();
    // Floor of the microseconds over 1000, also before the epoch.
    const std::int64_t ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    doc[host] = {{"ip", entry.ip}, {"at", ms}};
  }
  try {
    // Both store calls are issued before either is awaited, and dirty is cleared only when both
    // report success.
    auto written = writeSetting(*store, settings::entryIpCache, doc.dump());
    auto removed = store->remove(settings::entryIpCacheV1.key);
    const bool ok = co_await written;
    const bool removedOk = co_await removed;
    if (ok && removedOk) cache.dirty = false;
  } catch (...) {
    // The run ends anyway; the next one writes again.
  }
}

void noteLastGoodIp(EntryIpCache& cache, const std::string& host, const std::string& ip, Clock::time_point now) {
  auto it = cache.entries.find(host);
  // The same address seen again within 60 minutes refreshes the time in memory without asking for
  // a save. For example, with an entry stored at 10:00, a pass at 10:40 sets no dirty flag, but
  // one at 11:05 does.
  const bool unchanged = it != cache.entries.end() && it->second.ip == ip && now - it->second.at < 60min;
  cache.entries[host] = LastGoodIp{ip, now};
  if (!unchanged) cache.dirty = true;
}

std::optional<std::string> lastGoodIpFor(const EntryIpCache& cache, const std::string& host) {
  auto it = cache.entries.find(host);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second.ip;
}

std::optional<std::chrono::milliseconds> lastGoodAge(const EntryIpCache& cache, const std::string& host,
                                                     Clock::time_point now) {
  auto it = cache.entries.find(host);
  if (it == cache.entries.end()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.at);
}

DohAnswer parseDohAnswer(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (...) {
    return {};
  }
  if (!doc.is_object()) return {};
  // A JSON object without an Answer array still counts as a working resolver that knows no
  // address. Only a body that is not a JSON object gives ok = false, and that can get the resolver
  // benched.
  if (!doc.contains("Answer") || !doc["Answer"].is_array()) return {true, std::nullopt};
  std::vector<std::string> out;
  for (const auto& a : doc["Answer"]) {
    // Type 1 is the A record. An alias row (type 5) followed by an A row yields just the A row's
    // address.
    if (!a.is_object() || !a.contains("type") || !a["type"].is_number() || a["type"] != 1) continue;
    if (!a.contains("data") || !a["data"].is_string()) continue;
    const auto data = a["data"].get<std::string>();
    // Four bytes means IPv4, so other text is dropped. If nothing passes, the list is present but
    // empty, and dohLookup treats that like no list.
    auto bytes = parseIpAddress(data);
    if (bytes && bytes->size() == 4) out.push_back(data);
  }
  return {true, std::move(out)};
}

// ---- the resolver ----

struct EntryHostResolver::Impl {
  EntryHostResolverOptions options;
  // Created by http() on first use, so a resolver that only meets literals or benched DoH rows
  // opens no client.
  std::unique_ptr<http::Client> client;
  // Label to the monotonic time at which the bench ends. Expired rows may stay in the map, so
  // readers must compare the time and not just look for the key.
  std::map<std::string, async::MonoTime> benched;
  struct Memo {
    std::vector<std::string> addresses;
    async::MonoTime time;
    // Set for DoH answers and for system answers obtained without a live session, which last 60 s.
    // Cached addresses, unresolved hosts and system answers obtained during a live session last 15
    // s.
    bool longLived = false;
  };
  std::map<std::string, Memo> memo;

  async::Clock& clock() const { return options.clock ? *options.clock : async::currentClock(); }

  std::vector<DohResolver> unbenched() {
    std::vector<DohResolver> out;
    const auto now = clock().monotonicNow();
    for (const auto& r : options.resolvers) {
      auto it = benched.find(r.label);
      // A bench that ends exactly now is over, matching the strict comparison in benchedLabels.
      if (it != benched.end() && it->second > now) continue;
      out.push_back(r);
    }
    return out;
  }

  std::optional<std::vector<std::string>> memoized(const std::string& host) {
    auto it = memo.find(host);
    if (it == memo.end()) return std::nullopt;
    const auto age = clock().monotonicNow() - it->second.time;
    // An empty list can be a hit as well: a host that failed is answered as unresolved for 15 s
    // without another lookup. An entry whose age equals its lifetime is already expired.
    if (age < (it->second.longLived ? async::Duration(kLongLived) : async::Duration(kShortLived))) return it->second.addresses;
    memo.erase(it);
    return std::nullopt;
  }
  void memoize(const std::string& host, std::vector<std::string> addresses, bool longLived) {
    memo[host] = Memo{std::move(addresses), clock().monotonicNow(), longLived};
  }
  http::Client& http() {
    // The options are read once, when the client is built; later calls reuse the same client.
    if (!client) {
      http::ClientOptions o;
      o.connectTimeout = 3s;
      o.idleTimeout = 20s;
      o.responseType = http::ResponseType::bytes;
      // Accepts every status, leaving dohQueryOnce to turn anything but 200 into a not-ok answer.
      o.validateStatus = [](int) { return true; };
      o.extraTrustedCaFiles = options.extraTrustedCaFiles;
      o.proxy = http::ProxySetting::direct();
      o.clock = options.clock;
      client = std::make_unique<http::Client>(o);
    }
    return *client;
  }
};

// The state is shared because DoH queries can outlive the pass that started them: a slow answer
// still updates the bench through its own reference.
EntryHostResolver::EntryHostResolver(EntryHostResolverOptions options) : impl_(std::make_shared<Impl>()) {
  // Filling in the default here lets resolveOne call the hook without checking it.
  if (!options.systemLookup) options.systemLookup = systemIpv4Lookup;
  impl_->options = std::move(options);
}
EntryHostResolver::~EntryHostResolver() = default;

std::vector<DohResolver> EntryHostResolver::dohResolvers() const { return impl_->unbenched(); }

std::set<std::string> EntryHostResolver::benchedLabels() const {
  std::set<std::string> out;
  const auto now = impl_->clock().monotonicNow();
  for (const auto& [label, until] : impl_->benched)
    if (until > now) out.insert(label);
  return out;
}

namespace {

using Impl = EntryHostResolver::Impl;

async::Future<DohAnswer> dohQueryOnce(std::shared_ptr<Impl> impl, DohResolver resolver, std::string host,
                                      async::CancelToken cancel) {
  http::Request request;
  request.path = fmt::format("https://{}{}", resolver.address, resolver.path);
  request.query = {{"name", host}, {"type", "A"}};
  request.headers.set("accept", "application/dns-json");
  request.receiveTimeout = 3s;
  request.cancelToken = cancel;
  auto fetching = impl->http().fetch(std::move(request));
  http::Response response = co_await fetching;
  // A wrong status or a body that is not UTF-8 becomes a not-ok answer, just like a body that does
  // not parse. Transport errors are thrown instead, and dohQuery maps them to the same result.
  if (response.status != 200) co_return DohAnswer{};
  if (!text::isValidUtf8(response.body)) co_return DohAnswer{};
  co_return parseDohAnswer(response.body);
}

async::Future<DohAnswer> dohQuery(std::shared_ptr<Impl> impl, DohResolver resolver, std::string host) {
  async::CancelToken cancel;
  try {
    auto once = dohQueryOnce(impl, resolver, host, cancel);
    // Caps the whole exchange at 4 s, since the 3 s connect and 3 s receive limits could otherwise
    // add up to about 6 s.
    auto limited = async::timeout(once, 4s, impl->clock());
    DohAnswer answer = co_await limited;
    co_return answer;
  } catch (...) {
    // Reached on a timeout and on a thrown error alike. The request was given this token, so
    // cancelling it keeps an abandoned query from running on.
    cancel.cancel("DoH query abandoned");
  }
  co_return DohAnswer{};
}

struct DohResult {
  std::vector<std::string> addresses;
  // The resolver that won the race; unset when none gave an address.
  std::optional<std::string> label;
};

async::Future<DohResult> dohLookup(std::shared_ptr<Impl> impl, const std::string& host, bool mayBench) {
  auto listed = impl->unbenched();
  // dohInPlay is fixed at the start of a pass, so the bench may have filled since then. With
  // nobody to ask, no handler would ever complete the race, so an empty result is completed here.
  if (listed.empty()) {
    async::Completer<DohResult> none;
    none.complete(DohResult{});
    return none.future();
  }
  // Shared by all the handlers, since it must survive the return from this function until the last
  // query ends.
  struct Race {
    async::Completer<DohResult> out;
    std::size_t remaining = 0;
  };
  auto race = std::make_shared<Race>();
  // Set to the full count before any handler is attached, so a query that finishes early cannot
  // bring the countdown to zero while others are still to be started.
  race->remaining = listed.size();
  auto result = race->out.future();
  for (const auto& resolver : listed) {
    auto query = dohQuery(impl, resolver, host);
    // Runs for every query, also after the race is decided, so slower resolvers still update the
    // bench.
    query.onComplete([impl, race, resolver, mayBench](const async::Future<DohAnswer>& done) {
      DohAnswer answer = done.hasValue() ? done.value() : DohAnswer{};
      // Any well-formed answer lifts the bench, even one without addresses. A failure at 100 s on
      // the monotonic clock benches the resolver until 400 s, but only if mayBench allows it.
      if (answer.ok) {
        impl->benched.erase(resolver.label);
      } else if (mayBench) {
        impl->benched[resolver.label] = impl->clock().monotonicNow() + kBenchTime;
      }
      --race->remaining;
      // The first non-empty answer wins, and empty ones wait for the rest. With four resolvers
      // that report empty, failure, address, address, the third completes the race and the fourth
      // only touches the bench.
      if (!race->out.isCompleted() && answer.addresses && !answer.addresses->empty()) {
        race->out.complete(DohResult{*answer.addresses, resolver.label});
      } else if (race->remaining == 0 && !race->out.isCompleted()) {
        race->out.complete(DohResult{});
      }
    });
  }
  return result;
}

std::string ageText(std::chrono::milliseconds age) {
  // Whole units, rounded down: 90 minutes reads "1h ago" and 49 hours reads "2d ago".
  if (age < 24h) return fmt::format("last seen {}h ago", std::chrono::duration_cast<std::chrono::hours>(age).count());
  return fmt::format("last seen {}d ago", std::chrono::duration_cast<std::chrono::hours>(age).count() / 24);
}

// The state of one pass, held by shared_ptr by each of its coroutines.
struct Run {
  std::shared_ptr<Impl> impl;
  std::string tag;
  bool throughLiveTunnel = false;
  HostMap result;
  // Unset means not loaded yet, which differs from loaded but empty; it must be set before
  // useLastGoodIp or noteLastGoodIp runs.
  std::optional<EntryIpCache> cache;
  std::shared_ptr<prefs::PrefsStore> store;
  bool dohInPlay = false;
  // A resolved or failed host adds to one of dohAnswered, literalIp, memo, system, cached or
  // unresolved. dohAttempts counts the hosts that tried DoH, whatever came of it.
  int dohAttempts = 0, dohAnswered = 0, literalIp = 0, memo = 0, system = 0, cached = 0, unresolved = 0;
  std::set<std::string> labels;
};

async::Future<void> loadCache(std::shared_ptr<Run> run) {
  // Several hosts can get here before the store has opened, so the check is repeated after the
  // wait. Loading a second time would discard addresses noted in between.
  if (run->cache) co_return;
  std::shared_ptr<prefs::PrefsStore> store;
  try {
    if (run->impl->options.prefs) {
      auto opening = run->impl->options.prefs();
      store = co_await opening;
    }
  } catch (...) {
    // A store that fails to open is treated as absent: the cache starts empty and saving does
    // nothing.
    store.reset();
  }
  if (run->cache) co_return;  // another host of the run loaded it meanwhile
  run->store = store;
  run->cache = loadEntryIpCache(store.get(), run->impl->clock().now());
}

bool useLastGoodIp(Run& run, const std::string& host, bool afterFailure) {
  auto ip = lastGoodIpFor(*run.cache, host);
  if (!ip) return false;
  const auto age = lastGoodAge(*run.cache, host, run.impl->clock().now()).value_or(std::chrono::milliseconds(0));
  // The flag only picks the log text; the address is used the same way in both cases.
  if (afterFailure) {
    appLogWrite(run.tag,
                fmt::format("entry \"{}\": live resolution failed (DoH + system) — dialing the last-good cached IP {} ({}). "
                            "If the server has since moved, this will fail rather than loop.",
                            host, *ip, ageText(age)),
                AppLogLevel::warning);
  } else {
    appLogWrite(run.tag,
                fmt::format("entry \"{}\": DoH did not answer through the session that is still up — dialing the last-good "
                            "cached IP {} ({}) rather than asking the system resolver.",
                            host, *ip, ageText(age)),
                AppLogLevel::warning);
  }
  run.result[host] = {*ip};
  // Kept for the short lifetime, so a live lookup gets another chance after 15 s.
  run.impl->memoize(host, {*ip}, false);
  ++run.cached;
  return true;
}

async::Future<void> resolveOne(std::shared_ptr<Run> run, std::string host) {
  auto& impl = run->impl;
  if (run->result.contains(host)) co_return;
  // Literals are answered before the memo and the network, and are not written to either cache.
  if (isIpAddressText(host)) {
    run->result[host] = {host};
    ++run->literalIp;
    co_return;
  }
  if (auto hit = impl->memoized(host)) {
    run->result[host] = *hit;
    ++run->memo;
    co_return;
  }
  if (run->dohInPlay) {
    ++run->dohAttempts;
    // Failures seen through a live session may come from that session, so they must not bench a
    // resolver for the network underneath.
    auto looking = dohLookup(impl, host, !run->throughLiveTunnel);
    DohResult doh = co_await looking;
    if (!doh.addresses.empty()) {
      ++run->dohAnswered;
      if (doh.label) run->labels.insert(*doh.label);
      run->result[host] = doh.addresses;
      impl->memoize(host, doh.addresses, true);
      auto loading = loadCache(run);
      co_await loading;
      // Only the first address is remembered, the same one entryAddressMap hands out.
      noteLastGoodIp(*run->cache, host, doh.addresses.front(), impl->clock().now());
      co_return;
    }
  }
  auto loading = loadCache(run);
  co_await loading;
  // While a session is up, the stored address goes ahead of the system resolver; without one it is
  // the last resort, tried further down after the system lookup has failed.
  if (run->throughLiveTunnel && useLastGoodIp(*run, host, false)) co_return;
  std::vector<std::string> system;
  try {
    auto lookup = impl->options.systemLookup(host);
    // An error or a lookup longer than 3 s ends as an empty list, so the fallbacks below still
    // run.
    auto limited = async::timeout(lookup, 3s, impl->clock());
    system = co_await limited;
  } catch (...) {
    system.clear();
  }
  if (!system.empty()) {
    run->result[host] = system;
    // A system answer obtained during a live session is held for 15 s instead of 60 s and is not
    // noted as last-good, so it cannot replace a stored address.
    impl->memoize(host, system, !run->throughLiveTunnel);
    if (!run->throughLiveTunnel) noteLastGoodIp(*run->cache, host, system.front(), impl->clock().now());
    ++run->system;
    co_return;
  }
  if (!run->throughLiveTunnel && useLastGoodIp(*run, host, true)) co_return;
  // The empty entry keeps the promise that every host appears in the result. The memo holds the
  // failure for 15 s, so quick retries do not pay for the timeouts again.
  run->result[host] = {};
  impl->memoize(host, {}, false);
  ++run->unresolved;
}

// Guards the slot below; code that touches the slot must hold it.
std::mutex& processResolverMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<EntryHostResolver>& processResolverSlot() {
  static std::shared_ptr<EntryHostResolver> slot;
  return slot;
}

}  // namespace

async::Future<HostMap> resolveEntryHosts(std::shared_ptr<EntryHostResolver> resolver, std::set<std::string> hosts,
                                         std::string logTag, bool throughLiveTunnel) {
  auto run = std::make_shared<Run>();
  run->impl = resolver->impl_;
  run->tag = logTag;
  run->throughLiveTunnel = throughLiveTunnel;
  const auto started = run->impl->clock().monotonicNow();
  // Taken once, so SKIPPED-all-benched in the summary means that the resolvers were out before the
  // pass began, not that the pass benched them.
  run->dohInPlay = !run->impl->unbenched().empty();
  std::vector<async::Future<void>> each;
  // The hosts are gathered and awaited together, so a slow one does not hold back the lookups of
  // the others.
  for (const auto& host : hosts) each.push_back(resolveOne(run, host));
  auto all = async::whenAll(std::move(each));
  co_await all;

  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(run->impl->clock().monotonicNow() - started).count();
  std::string via;
  // The labels come from a set, so they are unique and sorted, as in " via cloudflare+google".
  if (!run->labels.empty()) via = " via " + fmt::format("{}", fmt::join(run->labels, "+"));
  appLogWrite(logTag,
              fmt::format("entry resolution: {} host(s) in {}ms (doh={}/{}{}{} memo={} system={} cached={} literal-ip={} "
                          "unresolved={})",
                          hosts.size(), elapsedMs, run->dohAnswered, run->dohAttempts, via,
                          run->dohInPlay ? "" : " SKIPPED-all-benched", run->memo, run->system, run->cached,
                          run->literalIp, run->unresolved),
              run->unresolved == 0 ? AppLogLevel::info : AppLogLevel::warning);

  if (throughLiveTunnel && run->dohAnswered < run->dohAttempts) {
    appLogWrite(logTag, fmt::format("DoH answered {} of {} lookup(s) made through the session that is still up — says "
                                    "nothing about this network, so no resolver was benched.",
                                    run->dohAnswered, run->dohAttempts));
  } else if (run->dohAttempts > 0) {
    // Reads the bench as it stands now, so it can include resolvers benched by an earlier pass.
    std::vector<std::string> benched;
    const auto now = run->impl->clock().monotonicNow();
    for (const auto& r : run->impl->options.resolvers) {
      auto it = run->impl->benched.find(r.label);
      if (it != run->impl->benched.end() && it->second > now) benched.push_back(r.label);
    }
    // The test for non-empty keeps an empty resolver table from matching as "all benched" (0 ==
    // 0). The 5 minutes in both messages are written out by hand and must follow kBenchTime.
    if (!benched.empty() && benched.size() == run->impl->options.resolvers.size()) {
      appLogWrite(logTag,
                  fmt::format("every DoH resolver failed ({}) — public DoH looks blocked on this network. Benched for {} "
                              "min so retries do not re-pay the timeout; system resolver and the cached-IP fallback stay "
                              "active.",
                              fmt::join(benched, ", "), 5),
                  AppLogLevel::warning);
    } else if (!benched.empty()) {
      appLogWrite(logTag, fmt::format("DoH resolver(s) {} answered nothing — benched for {} min, the rest carried the pass.",
                                      fmt::join(benched, ", "), 5));
    }
  }
  // The cache is unset when literals and the memo answered every host; there is nothing to save
  // then.
  if (run->cache) {
    auto saving = saveEntryIpCache(*run->cache, run->store.get());
    co_await saving;
  }
  co_return run->result;
}

async::Future<std::map<std::string, std::string>> entryAddressMap(std::shared_ptr<EntryHostResolver> resolver,
                                                                  std::set<std::string> hosts, std::string logTag,
                                                                  bool throughLiveTunnel) {
  auto resolving = resolveEntryHosts(std::move(resolver), hosts, std::move(logTag), throughLiveTunnel);
  HostMap all = co_await resolving;
  std::map<std::string, std::string> out;
  // Falling back to the host name gives every host a usable map value, so callers cannot take a
  // value for an address without checking it.
  for (const auto& [host, list] : all) out[host] = list.empty() ? host : list.front();
  co_return out;
}

std::shared_ptr<EntryHostResolver> processEntryHostResolver() {
  // Held through the creation, so two first callers at once get the same resolver.
  std::lock_guard lock(processResolverMutex());
  auto& slot = processResolverSlot();
  if (!slot) {
    EntryHostResolverOptions options;
    options.prefs = [] { return processPrefsStore(); };
    slot = std::make_shared<EntryHostResolver>(std::move(options));
  }
  return slot;
}

void setProcessEntryHostResolverForTests(std::shared_ptr<EntryHostResolver> resolver) {
  std::lock_guard lock(processResolverMutex());
  // Callers that already hold the previous resolver keep it; only later calls see the new one.
  processResolverSlot() = std::move(resolver);
}

async::Future<std::map<std::string, std::string>> lookupEntryAddresses(std::vector<std::string> hosts,
                                                                       bool throughLiveTunnel) {
  // The set drops duplicates, so a host listed twice is looked up once.
  std::set<std::string> set(hosts.begin(), hosts.end());
  return entryAddressMap(processEntryHostResolver(), std::move(set), "vpn-config", throughLiveTunnel);
}

// ---- host facts ----

async::Future<std::vector<std::string>> systemIpv4Lookup(std::string host) {
  auto completer = std::make_shared<async::Completer<std::vector<std::string>>>();
  auto result = completer->future();
  GResolver* resolver = g_resolver_get_default();
  // The GLib callback carries a single raw pointer, so the completer travels in a heap-allocated
  // shared_ptr. The callback takes it into a unique_ptr, which frees it on return.
  auto* holder = new std::shared_ptr<async::Completer<std::vector<std::string>>>(completer);
  g_resolver_lookup_by_name_with_flags_async(
      resolver, host.c_str(), G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<async::Completer<std::vector<std::string>>>> done(
            static_cast<std::shared_ptr<async::Completer<std::vector<std::string>>>*>(data));
        GError* error = nullptr;
        // On an error the list is null, the loop is skipped and the future completes with an empty
        // list instead of failing.
        GList* list = g_resolver_lookup_by_name_with_flags_finish(G_RESOLVER(source), res, &error);
        std::vector<std::string> out;
        for (GList* l = list; l; l = l->next) {
          gchar* text = g_inet_address_to_string(G_INET_ADDRESS(l->data));
          out.emplace_back(text);
          g_free(text);
        }
        g_resolver_free_addresses(list);
        if (error) g_error_free(error);
        (*done)->complete(std::move(out));
      },
      holder);
  // Releases the reference that g_resolver_get_default handed over; the pending lookup holds its
  // own.
  g_object_unref(resolver);
  return result;
}

namespace {
std::vector<std::pair<std::string, std::string>> listAddresses(bool ipv6Only) {
  std::vector<std::pair<std::string, std::string>> out;
  ifaddrs* list = nullptr;
  // The callers choose different fallbacks for this: hostHasIpv6 answers true, interfaceAddressMap
  // an empty map.
  if (getifaddrs(&list) != 0) throw std::runtime_error("getifaddrs failed");
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs also lists interfaces that have no address, with a null pointer here.
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET6) {
      auto* sin = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      if (IN6_IS_ADDR_LOOPBACK(&sin->sin6_addr)) continue;
      inet_ntop(AF_INET6, &sin->sin6_addr, buf, sizeof buf);
    } else if (a->ifa_addr->sa_family == AF_INET && !ipv6Only) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      // Compares the top byte in host order, which covers the whole loopback block: 0x7F000101 >>
      // 24 = 127.
      if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
      inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
    } else {
      continue;
    }
    // One pair per address, so an interface with several addresses appears several times.
    out.emplace_back(a->ifa_name, buf);
  }
  freeifaddrs(list);
  return out;
}
}  // namespace

async::Future<bool> hostHasIpv6() {
  async::Completer<bool> done;
  std::ifstream sysctl("/proc/sys/net/ipv6/conf/default/disable_ipv6");
  // If the file cannot be opened, the interface list alone decides.
  if (sysctl) {
    std::stringstream text;
    text << sysctl.rdbuf();
    if (isSysctlOn(text.str())) {
      done.complete(false);
      return done.future();
    }
  }
  try {
    bool any = false;
    for (const auto& [name, address] : listAddresses(true)) {
      // Cuts a zone suffix, which parseIpAddress should not have to handle; without a '%' the
      // search gives npos and the whole text is kept.
      std::string a(text::trim(address.substr(0, address.find('%'))));
      auto bytes = parseIpAddress(a);
      if (a.find(':') != std::string::npos && bytes && bytes->size() == 16 && a != "::1") any = true;
    }
    done.complete(any);
  } catch (...) {
    // When the interfaces cannot be listed, the host is taken to have IPv6.
    done.complete(true);
  }
  return done.future();
}

async::Future<std::map<std::string, std::vector<std::string>>> interfaceAddressMap() {
  async::Completer<std::map<std::string, std::vector<std::string>>> done;
  std::map<std::string, std::vector<std::string>> out;
  try {
    for (const auto& [name, address] : listAddresses(false)) out[name].push_back(address.substr(0, address.find('%')));
  } catch (...) {
    // A failure yields an empty map, which callers cannot tell from a host that has only loopback
    // addresses.
    out.clear();
  }
  done.complete(std::move(out));
  return done.future();
}

}  // namespace qv
