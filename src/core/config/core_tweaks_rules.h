#pragma once
// Which stored tweak values the core would refuse, and their repair.

#include "core/config/values/core_tweaks.h"

#include <string>
#include <vector>

namespace qv {

// "fragmentPackets", "fragmentLength", "fragmentInterval", then "noises[<i>]", in this order.
std::vector<std::string> coreTweaksProblems(const CoreTweaks& tweaks);
// Failing fragment texts back to their defaults, failing noises removed, all else kept.
CoreTweaks sanitizeCoreTweaks(const CoreTweaks& tweaks);

}  // namespace qv
