#pragma once
// The connection's failover notices as the home shows them, and the way back their "Switch
// back" takes: the failover's location pick, with the source that tells it apart from a
// user's pick.

#include <optional>
#include <vector>

#include "connection/failover/failover_notice.h"
#include "platform/state/state.h"
#include "ui/home/banners/home_notices.h"

namespace qv {

// A failover notice of the connection as the home's toasts read it.
std::optional<HomeFailoverNotice> homeNoticeOf(const std::optional<FailoverNotice>& notice);

// homeFailoverNoticeProvider over the connection's notices and failoverSwitchBackProvider over
// its location switch.
std::vector<state::Override> failoverNoticeBindings();

}  // namespace qv
