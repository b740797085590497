/*
 * Turns cumulative per-leg byte totals into route changes, and route changes into decisions on
 * telling the user. The decider compares each sample with the one before, sums the growth over the
 * window and weighs it with the time of the last fallback line. Leg tags must come first through
 * reset; without them samples, log lines and foreground returns are ignored. The throttle keeps
 * separate state, and since judge only reads it, noticePosted must follow each notice shown.
 */
#include "connection/failover/failover_route_decider.h"

namespace qv {

void FailoverRouteDecider::reset(std::optional<std::pair<std::string, std::string>> legTags) {
  legTags_ = std::move(legTags);
  route_ = CoreFailoverRoute::main;
  samples_.clear();
  fallbackLineAt_.reset();
  bothDownSince_.reset();
  // With no previous totals the next sample only sets a baseline, so bytes moved before the arming
  // are not taken for growth.
  lastMain_.reset();
  lastBackup_.reset();
  ignoreFallbackLinesUntil_.reset();
  skipNextSample_ = false;
  resyncNextSample_ = false;
}

std::optional<CoreFailoverRoute> FailoverRouteDecider::decide(
    const std::optional<std::map<std::string, TagTraffic>>& perTag, async::WallTime now) {
  if (!legTags_ || !perTag) return std::nullopt;
  // A skipped sample does not even update the last totals.
  if (skipNextSample_) {
    skipNextSample_ = false;
    return std::nullopt;
  }
  const auto totalsOf = [&](const std::string& tag) {
    const auto it = perTag->find(tag);
    // A tag missing from the sample reads as zero, so a leg that had bytes before and then
    // vanishes looks like a counter going back.
    return it == perTag->end() ? Totals{} : Totals{it->second.down, it->second.up};
  };
  const Totals main = totalsOf(legTags_->second);
  const Totals backup = totalsOf(legTags_->first);
  const std::optional<Totals> prevMain = lastMain_;
  const std::optional<Totals> prevBackup = lastBackup_;
  // Stored before the early returns below, so the next growth is measured from this sample even
  // when it gives no decision.
  lastMain_ = main;
  lastBackup_ = backup;
  const bool resync = resyncNextSample_;
  resyncNextSample_ = false;
  if (!prevMain || !prevBackup) return std::nullopt;

  const bool wentBack = main.down < prevMain->down || main.up < prevMain->up || backup.down < prevBackup->down ||
                        backup.up < prevBackup->up;
  if (wentBack) {
    // Counters only start over when another core process took the session's place.
    ++coreGeneration_;
    // The route falls back to main without being returned; a caller can notice it through
    // coreGeneration().
    route_ = CoreFailoverRoute::main;
    fallbackLineAt_.reset();
  }
  if (wentBack || resync) {
    // A resync drops the window but, unlike a restart, keeps the route.
    samples_.clear();
    bothDownSince_.reset();
    return std::nullopt;
  }

  samples_.push_back(FailoverLegSample{now, backup.down - prevBackup->down, backup.up - prevBackup->up,
                                       main.down - prevMain->down});
  while (!samples_.empty() && now - samples_.front().time > kWindow) samples_.pop_front();

  std::int64_t backupDown = 0;
  std::int64_t backupUp = 0;
  std::int64_t mainDown = 0;
  for (const auto& s : samples_) {
    backupDown += s.backupDown;
    backupUp += s.backupUp;
    mainDown += s.mainDown;
  }
  const bool recentFallback = fallbackLineAt_ && now - *fallbackLineAt_ <= kWindow;

  // The timing needs a sign that the backup is being tried, a recent line or any uplink. A single
  // backup downlink byte ends it and holds it off until that sample leaves the window.
  if ((!recentFallback && backupUp == 0) || backupDown != 0 || mainDown >= kLegDownlinkBytes) {
    bothDownSince_.reset();
  } else if (!bothDownSince_) {
    bothDownSince_ = now;
  }

  // With a recent line, 8192 backup bytes win even against 20000 on main; without it the backup
  // must have more than main. Equal amounts move the route neither way.
  const bool toBackup = backupDown >= kLegDownlinkBytes && (recentFallback || backupDown > mainDown);
  const bool toMain = mainDown >= kLegDownlinkBytes && !recentFallback && backupDown < mainDown;
  // The uplink minimum keeps a nearly idle session from being called both down.
  const bool bothDown = bothDownSince_ && now - *bothDownSince_ >= kWindow && backupUp >= kBothDownUplinkBytes;

  std::optional<CoreFailoverRoute> next;
  // No case yields the current route, so a returned value is a real change. bothDown cannot hold
  // together with the other two, because their downlink would have reset its timing.
  switch (route_) {
    case CoreFailoverRoute::main:
      if (toBackup) next = CoreFailoverRoute::backup;
      else if (bothDown) next = CoreFailoverRoute::bothDown;
      break;
    case CoreFailoverRoute::backup:
      if (toMain) next = CoreFailoverRoute::main;
      else if (bothDown) next = CoreFailoverRoute::bothDown;
      break;
    case CoreFailoverRoute::bothDown:
      if (toBackup) next = CoreFailoverRoute::backup;
      else if (toMain) next = CoreFailoverRoute::main;
      break;
  }
  if (next) route_ = *next;
  return next;
}

void FailoverRouteDecider::noteLogLine(std::string_view text, async::WallTime now) {
  if (!legTags_) return;
  if (ignoreFallbackLinesUntil_) {
    if (now < *ignoreFallbackLinesUntil_) return;
    ignoreFallbackLinesUntil_.reset();
  }
  // Only the core giving up on the main leg counts; a fallback onto the main leg does not.
  const std::string needle = "fallback to [" + legTags_->first + "]";
  // The closing bracket is part of the match, so a longer tag that merely starts with this one is
  // not taken for it.
  if (text.find(needle) != std::string_view::npos) fallbackLineAt_ = now;
}

// The route and the last totals are kept; only the evidence for a change is dropped.
void FailoverRouteDecider::returnToForeground(async::WallTime now) {
  if (!legTags_) return;
  // While hidden, timers and samples may have been held back: the first sample after the
  // return spans an unknown time and the one after only re-reads the totals.
  samples_.clear();
  fallbackLineAt_.reset();
  bothDownSince_.reset();
  skipNextSample_ = true;
  resyncNextSample_ = true;
  ignoreFallbackLinesUntil_ = now + kWindow;
}

void FailoverNoticeThrottle::armGrace(async::WallTime now) {
  graceUntil_ = now + std::chrono::duration_cast<async::WallTime::duration>(grace_);
  // Forgotten here so that a notice from before this arming cannot silence the first one after the
  // grace.
  lastNonMainNoticeAt_.reset();
  nonMainNoticeShown_ = false;
}

// insideGrace turns false by itself at the same moment; clearing the limit is what makes the true
// answer come once.
bool FailoverNoticeThrottle::graceEnded(async::WallTime now) {
  if (!graceUntil_ || now < *graceUntil_) return false;
  graceUntil_.reset();
  return true;
}

FailoverNoticeThrottle::Verdict FailoverNoticeThrottle::judge(CoreFailoverRoute route, async::WallTime now) const {
  if (insideGrace(now)) return {};
  Verdict v;
  v.countsAsSwitch = route != CoreFailoverRoute::main;
  if (route == CoreFailoverRoute::main) {
    v.notify = nonMainNoticeShown_;
  } else {
    v.notify = !lastNonMainNoticeAt_ || now - *lastNonMainNoticeAt_ >= kRenotice;
  }
  return v;
}

void FailoverNoticeThrottle::noticePosted(CoreFailoverRoute route, async::WallTime now) {
  if (route == CoreFailoverRoute::main) {
    // The time of the last non-main notice stays, so a route flapping between main and backup
    // cannot get round the 600 s limit.
    nonMainNoticeShown_ = false;
  } else {
    nonMainNoticeShown_ = true;
    lastNonMainNoticeAt_ = now;
  }
}

}  // namespace qv
