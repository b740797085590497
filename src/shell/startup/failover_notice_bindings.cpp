/*
 * Feeds the connection's failover notices to the home through two provider overrides: one
 * recomputes the flat notice whenever the watched one changes, the other supplies a callback that
 * starts the switch to a given location.
 */
#include "shell/startup/failover_notice_bindings.h"

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "connection/switch/location_switch.h"

namespace qv {

std::optional<HomeFailoverNotice> homeNoticeOf(const std::optional<FailoverNotice>& notice) {
  if (!notice) return std::nullopt;
  using Kind = HomeFailoverNotice::Kind;
  HomeFailoverNotice shown;
  // Each branch below replaces the whole struct, so the serial is set first and carried over
  // through shown.serial.
  shown.serial = notice->serial;
  std::visit(
      [&shown](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, SwitchedNotice>) {
          shown = {Kind::switched, n.from, n.to, shown.serial};
        } else if constexpr (std::is_same_v<N, TwoDeadNotice>) {
          shown = {Kind::twoDead, "", "", shown.serial};
        } else if constexpr (std::is_same_v<N, OnBackupNotice>) {
          shown = {Kind::onBackup, n.main, n.backup, shown.serial};
        } else if constexpr (std::is_same_v<N, BothDownNotice>) {
          shown = {Kind::bothDown, n.main, n.backup, shown.serial};
        } else {
          // Any alternative not named above lands here, so a new notice type needs its own branch
          // before this one.
          shown = {Kind::mainBack, n.main, "", shown.serial};
        }
      },
      notice->kind);
  return shown;
}

std::vector<state::Override> failoverNoticeBindings() {
  std::vector<state::Override> bindings;
  bindings.push_back(homeFailoverNoticeProvider.overrideWith([] {
    return std::make_shared<state::StateController<std::optional<HomeFailoverNotice>>>(
        [](state::Ref& ref) { return homeNoticeOf(ref.watch(failoverToastProvider)); });
  }));
  bindings.push_back(failoverSwitchBackProvider.overrideWith([](state::Ref& ref) -> FailoverSwitchBack {
    // The callback keeps a plain pointer, so it must not be called once the container is gone.
    return [container = &ref.container()](const std::string& location) {
      selectLocation(*container, location, ConnectSource::failoverRevert).detach();
    };
  }));
  return bindings;
}

}  // namespace qv
