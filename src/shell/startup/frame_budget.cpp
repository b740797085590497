#include "shell/startup/frame_budget.h"

#include <cmath>

#include <gdk/gdk.h>

namespace qv {

std::chrono::microseconds frameBudgetForRefreshRate(std::optional<double> hertz) {
  if (!hertz || !std::isfinite(*hertz) || *hertz < 20.0) return kDefaultFrameBudget;
  return std::chrono::microseconds(std::llround(1'000'000.0 / *hertz));
}

std::chrono::microseconds frameBudgetFromDisplay() {
  GdkDisplayManager* manager = gdk_display_manager_get();
  if (!manager) return kDefaultFrameBudget;
  GSList* displays = gdk_display_manager_list_displays(manager);
  // The manager lists the newest display first; the first one opened is at the end.
  GdkDisplay* first = displays ? static_cast<GdkDisplay*>(g_slist_last(displays)->data) : nullptr;
  g_slist_free(displays);
  if (!first || gdk_display_get_n_monitors(first) < 1) return kDefaultFrameBudget;
  GdkMonitor* monitor = gdk_display_get_monitor(first, 0);
  if (!monitor) return kDefaultFrameBudget;
  // Millihertz; 0 when the display does not say.
  const int milli = gdk_monitor_get_refresh_rate(monitor);
  return frameBudgetForRefreshRate(milli / 1000.0);
}

}  // namespace qv
