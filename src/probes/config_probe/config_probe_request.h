#pragma once
// One fetch of a check page through a probe core's local inbound. An https target goes through
// the inbound's CONNECT tunnel and then TLS end to end with the check endpoint; its plain http
// form uses the inbound as an ordinary HTTP proxy. Both carry the pass's Basic credentials.
//
//   auto fetching = configProbeRequest(options, port, "https://host/generate_204", credentials);
//   ConfigProbeResult r = co_await fetching;   // r.ms, or r.error (never fails)

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv {

inline constexpr std::chrono::milliseconds kConfigProbeRequestLimit{4000};

struct ProbeCredentials {
  std::string user;
  std::string password;
  bool operator==(const ProbeCredentials&) const = default;
};

// A fresh pair from the secure random source: "probe-" and 8 hex digits, and 32 hex digits.
ProbeCredentials newProbeCredentials();

struct ConfigProbeResult {
  bool certificateProblem = false;  // the TLS certificate was refused
  std::optional<std::int64_t> ms;
  std::optional<std::int64_t> reuseMs;  // a second request over the kept-alive connection
  std::optional<std::string> error;
  bool operator==(const ConfigProbeResult&) const = default;
};

// A location counts as proven through its configuration only when a check page answered and
// its certificate was accepted: an exit that answered over plain http alone after a refused
// certificate may be intercepting TLS, so it ranks as a transport-level answer.
bool isConfigVerified(const ConfigProbeResult& result);

// How a request reaches the check endpoint and judges its certificate.
struct ConfigProbeRequestOptions {
  // A CA file that replaces the system's trust for the TLS check (tests' own CA); empty: the
  // system's.
  std::string trustedCaFile;
  // The device's wall clock, for telling an out-of-date certificate apart from a refused one.
  std::function<std::chrono::system_clock::time_point()> wallNow;
  async::Clock* clock = nullptr;  // unset: the current clock at each use
};

// Never fails: every outcome is in the result; unexpected errors go to the probe error tally
// under "config probe request".
async::Future<ConfigProbeResult> configProbeRequest(ConfigProbeRequestOptions options, int inboundPort,
                                                    std::string url, ProbeCredentials credentials);

}  // namespace qv
