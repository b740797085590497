#pragma once
// The amount a top-up field may hold and what it reads as.

#include <array>
#include <string>
#include <string_view>

namespace qv {

// The presets under the field, in roubles, in the order shown.
inline constexpr std::array<double, 5> kTopUpPresets{49, 149, 429, 809, 1519};
inline constexpr double kDefaultTopUp = 149;

// The leading part of `text` an amount may be: at most six digits, then optionally a point or
// a comma and at most two digits ("1234567" keeps "123456", "12,345" keeps "12,34").
std::string topUpAmountPrefix(std::string_view text);

// Every "," read as "."; a text that is no decimal number gives 0.
double parseTopUpAmount(std::string_view text);

}  // namespace qv
