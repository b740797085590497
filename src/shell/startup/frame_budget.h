#pragma once
// How long one display frame may take: the start-up frame probe counts frames over it.

#include <chrono>
#include <optional>

namespace qv {

inline constexpr std::chrono::microseconds kDefaultFrameBudget{16667};

// round(1,000,000 / rate) µs for a finite rate of at least 20 Hz; the default otherwise.
std::chrono::microseconds frameBudgetForRefreshRate(std::optional<double> hertz);

// The budget of the first display's first monitor; the default when there is none.
std::chrono::microseconds frameBudgetFromDisplay();

}  // namespace qv
