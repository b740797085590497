#pragma once
// How the log words the helper service's answer about the core in its slot.

#include <optional>
#include <string>

#include "core/runner/tunnel/helper_client.h"

namespace qv {

std::string describeHelperCoreStatus(const std::optional<HelperSlotStatus>& status);

}  // namespace qv
