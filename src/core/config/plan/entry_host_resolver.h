#pragma once
// Entry hosts turned into IP addresses by the client itself, so the core dials servers by
// address: an in-process memo, public DNS-over-HTTPS resolvers asked in parallel (answers are
// trusted only over fully checked TLS, since they decide what the core dials), the system
// resolver, and the last address that worked, kept in the settings store.
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/prefs/prefs.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

struct DohResolver {
  std::string address;  // an IP literal, optionally with ":port"
  std::string label;
  std::string path;
  bool operator==(const DohResolver&) const = default;
};
const std::vector<DohResolver>& publicDohResolvers();

struct LastGoodIp {
  std::string ip;
  std::chrono::system_clock::time_point at;
  bool operator==(const LastGoodIp&) const = default;
};

class EntryIpCache {
 public:
  std::map<std::string, LastGoodIp> entries;
  bool dirty = false;
};

EntryIpCache loadEntryIpCache(const prefs::PrefsStore* store, std::chrono::system_clock::time_point now);
async::Future<void> saveEntryIpCache(EntryIpCache& cache, prefs::PrefsStore* store);
void noteLastGoodIp(EntryIpCache& cache, const std::string& host, const std::string& ip,
                    std::chrono::system_clock::time_point now);
std::optional<std::string> lastGoodIpFor(const EntryIpCache& cache, const std::string& host);
std::optional<std::chrono::milliseconds> lastGoodAge(const EntryIpCache& cache, const std::string& host,
                                                     std::chrono::system_clock::time_point now);

// (ok, addresses): ok for a well-formed JSON object; the A records' IPv4 addresses in order.
struct DohAnswer {
  bool ok = false;
  std::optional<std::vector<std::string>> addresses;
};
DohAnswer parseDohAnswer(std::string_view body);

bool isSysctlOn(std::string_view text);

struct EntryHostResolverOptions {
  std::vector<DohResolver> resolvers = publicDohResolvers();
  // CA files trusted on top of the system's for the DoH client (tests' own CA).
  std::vector<std::string> extraTrustedCaFiles;
  // The system resolver's IPv4 addresses of a host; fails or answers empty when it has none.
  std::function<async::Future<std::vector<std::string>>(std::string host)> systemLookup;
  // The settings store holding the last-good addresses; none: the cache stays empty.
  std::function<async::Future<std::shared_ptr<prefs::PrefsStore>>()> prefs;
  async::Clock* clock = nullptr;  // unset: the current clock at each use
};

class EntryHostResolver {
 public:
  explicit EntryHostResolver(EntryHostResolverOptions options = {});
  ~EntryHostResolver();
  EntryHostResolver(const EntryHostResolver&) = delete;
  EntryHostResolver& operator=(const EntryHostResolver&) = delete;

  // The resolver table without the benched rows.
  std::vector<DohResolver> dohResolvers() const;
  // Tests and the diagnostics: the labels benched right now.
  std::set<std::string> benchedLabels() const;

  struct Impl;

 private:
  friend async::Future<std::map<std::string, std::vector<std::string>>> resolveEntryHosts(
      std::shared_ptr<EntryHostResolver>, std::set<std::string>, std::string, bool);
  std::shared_ptr<Impl> impl_;
};

// Every host of the set appears in the result; an unresolved one with an empty list.
async::Future<std::map<std::string, std::vector<std::string>>> resolveEntryHosts(
    std::shared_ptr<EntryHostResolver> resolver, std::set<std::string> hosts, std::string logTag,
    bool throughLiveTunnel = false);
// Host to its first address, or to itself when nothing resolved.
async::Future<std::map<std::string, std::string>> entryAddressMap(std::shared_ptr<EntryHostResolver> resolver,
                                                                  std::set<std::string> hosts,
                                                                  std::string logTag = "vpn-config",
                                                                  bool throughLiveTunnel = false);

// The process-wide resolver (the public resolvers, the system resolver, the settings store).
std::shared_ptr<EntryHostResolver> processEntryHostResolver();
// Tests only: replaces the process-wide resolver (none puts the default back).
void setProcessEntryHostResolverForTests(std::shared_ptr<EntryHostResolver> resolver);
// The builder's lookup hook: the process-wide resolver under the tag "vpn-config".
async::Future<std::map<std::string, std::string>> lookupEntryAddresses(std::vector<std::string> hosts,
                                                                       bool throughLiveTunnel = false);

async::Future<std::vector<std::string>> systemIpv4Lookup(std::string host);
async::Future<bool> hostHasIpv6();
async::Future<std::map<std::string, std::vector<std::string>>> interfaceAddressMap();

}  // namespace qv
