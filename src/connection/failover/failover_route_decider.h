#pragma once
// Which leg of an armed session carries its traffic, decided from outside the core: the growth
// of both legs' byte counters over the last 20 s and the core's own "fallback to [<tag>]" line.
// Pure state over the samples it is given; the watcher feeds it and acts on what it returns.
//
//   FailoverRouteDecider decider;
//   decider.reset(std::pair{"proxy-backup", "proxy"});
//   if (auto next = decider.decide(perTag, now)) report(*next);

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "connection/pipeline/failover_arming.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/clock.h"

namespace qv {

// What one sample added on the legs that matter, since the previous one (never negative).
struct FailoverLegSample {
  async::WallTime time;
  std::int64_t backupDown = 0;
  std::int64_t backupUp = 0;
  std::int64_t mainDown = 0;
  bool operator==(const FailoverLegSample&) const = default;
};

class FailoverRouteDecider {
 public:
  static constexpr std::chrono::seconds kWindow{20};
  static constexpr std::int64_t kLegDownlinkBytes = 8192;
  static constexpr std::int64_t kBothDownUplinkBytes = 32768;

  // (backup leg tag, main leg tag), or none: a new arming or the session left connected. The
  // core generation is kept.
  void reset(std::optional<std::pair<std::string, std::string>> legTags);
  // One traffic sample's per-leg totals at `now`; a new route when the leg changed.
  std::optional<CoreFailoverRoute> decide(const std::optional<std::map<std::string, TagTraffic>>& perTag,
                                          async::WallTime now);
  // A line of the core's output (or any log entry) at `now`.
  void noteLogLine(std::string_view text, async::WallTime now);
  // The window came back to the foreground: what was sampled while hidden is not trusted.
  void returnToForeground(async::WallTime now);

  CoreFailoverRoute route() const { return route_; }
  std::uint64_t coreGeneration() const { return coreGeneration_; }
  bool hasLegTags() const { return legTags_.has_value(); }
  const std::deque<FailoverLegSample>& samples() const { return samples_; }
  const std::optional<async::WallTime>& bothDownSince() const { return bothDownSince_; }
  const std::optional<async::WallTime>& fallbackLineAt() const { return fallbackLineAt_; }

 private:
  struct Totals {
    std::int64_t down = 0;
    std::int64_t up = 0;
  };

  std::optional<std::pair<std::string, std::string>> legTags_;
  CoreFailoverRoute route_ = CoreFailoverRoute::main;
  std::uint64_t coreGeneration_ = 0;
  std::optional<Totals> lastMain_;
  std::optional<Totals> lastBackup_;
  std::deque<FailoverLegSample> samples_;
  std::optional<async::WallTime> fallbackLineAt_;
  std::optional<async::WallTime> bothDownSince_;
  bool skipNextSample_ = false;
  bool resyncNextSample_ = false;
  std::optional<async::WallTime> ignoreFallbackLinesUntil_;
};

// When the user is told of a route change: not in the first 90 s of a session, a non-main
// notice at most once per 10 minutes, and the return to main only after a non-main notice.
class FailoverNoticeThrottle {
 public:
  static constexpr std::chrono::seconds kRenotice{600};

  explicit FailoverNoticeThrottle(async::Duration grace) : grace_(grace) {}

  struct Verdict {
    bool countsAsSwitch = false;
    bool notify = false;
    bool operator==(const Verdict&) const = default;
  };

  void armGrace(async::WallTime now);
  bool insideGrace(async::WallTime now) const { return graceUntil_ && now < *graceUntil_; }
  // True once, when the grace has just ended at `now`.
  bool graceEnded(async::WallTime now);
  Verdict judge(CoreFailoverRoute route, async::WallTime now) const;
  // A notice for `route` was posted at `now`.
  void noticePosted(CoreFailoverRoute route, async::WallTime now);

  async::Duration grace() const { return grace_; }
  const std::optional<async::WallTime>& graceUntil() const { return graceUntil_; }

 private:
  async::Duration grace_;
  std::optional<async::WallTime> graceUntil_;
  std::optional<async::WallTime> lastNonMainNoticeAt_;
  bool nonMainNoticeShown_ = false;
};

}  // namespace qv
