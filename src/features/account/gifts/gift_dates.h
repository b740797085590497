#pragma once
// The short date the gift and account lists write: "5 Mar 2026" / "5 мар. 2026 г.", in local
// time, the year always written.

#include <chrono>
#include <string>
#include <string_view>

namespace qv {

std::string formatGiftDate(std::chrono::system_clock::time_point time, std::string_view locale);

}  // namespace qv
