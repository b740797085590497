#pragma once
// What the user is told of a failover, as one immutable notice; the home screens show each new
// one as a toast. Posted by the dead-location failover (switched, two dead) and the in-core
// failover watcher (main back, on backup, both down).
//
//   container.listen(failoverToastProvider, [](const std::optional<FailoverNotice>& n) { if (n) toast(*n); });

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/state/state.h"

namespace qv {

// The main location carries the traffic again.
struct MainBackNotice {
  std::string main;
  bool operator==(const MainBackNotice&) const = default;
};
// The core moved the main location's traffic onto its backup.
struct OnBackupNotice {
  std::string main;
  std::string backup;
  bool operator==(const OnBackupNotice&) const = default;
};
// Neither the main location nor its backup passes traffic.
struct BothDownNotice {
  std::string main;
  std::string backup;
  bool operator==(const BothDownNotice&) const = default;
};
// The session was moved off a dead location; the toast offers the way back.
struct SwitchedNotice {
  std::string from;
  std::string to;
  bool operator==(const SwitchedNotice&) const = default;
};
// The location switched to is dead as well; no more switching in this chain.
struct TwoDeadNotice {
  bool operator==(const TwoDeadNotice&) const = default;
};

using FailoverNoticeKind = std::variant<MainBackNotice, OnBackupNotice, BothDownNotice, SwitchedNotice, TwoDeadNotice>;

struct FailoverNotice {
  FailoverNoticeKind kind;
  // Tells two equal notices posted one after the other apart, so each reaches the screens.
  std::uint64_t serial = 0;
  bool operator==(const FailoverNotice&) const = default;
};

class FailoverToastNotifier : public state::Notifier<std::optional<FailoverNotice>> {
 public:
  std::optional<FailoverNotice> build() override { return std::nullopt; }
  void post(FailoverNoticeKind kind) { setState(FailoverNotice{std::move(kind), ++serial_}); }

 private:
  std::uint64_t serial_ = 0;
};

extern const state::NotifierProvider<FailoverToastNotifier> failoverToastProvider;

}  // namespace qv
