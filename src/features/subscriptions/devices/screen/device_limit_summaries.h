#pragma once
// The cards under the device-limit slider: what a raise costs now, what a decrease changes at
// the renewal and what that renewal costs, and what dropping a scheduled decrease means; and the
// small explanatory text they and the sheet share.
//
//   auto* card = new DeviceDecreaseSummary(appLOf(*this), subscription, tariff, range, 2);
//   card->rows();   // "Paid now" 3 devices, "From renewal" 2 devices, …, "Renewal · 30 days" 1015 ₽

#include <cstdint>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/subscriptions/devices/device_limit_range.h"
#include "features/subscriptions/devices/screen/device_limit_rules.h"
#include "features/subscriptions/state/subscription.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
class SummaryRow;

// Small secondary text, centred or from the start edge.
class LimitNote : public PaletteLabel {
 public:
  LimitNote(std::string text, bool centred);
};

// A card of summary rows, with a note under it where the card has one.
class LimitSummaryCard : public Gtk::Box {
 public:
  const std::vector<SummaryRow*>& rows() const { return rows_; }
  // The row of that label, or null.
  const SummaryRow* row(const std::string& label) const;

 protected:
  LimitSummaryCard();
  std::vector<SummaryRow*> rows_;
};

class DeviceRaiseSummary : public LimitSummaryCard {
 public:
  DeviceRaiseSummary(const AppL& texts, const Tariff& tariff, std::int64_t added, std::int64_t target,
                     std::int64_t daysLeft, const DeviceRaiseQuote& quote);
};

class DeviceDecreaseSummary : public LimitSummaryCard {
 public:
  DeviceDecreaseSummary(const AppL& texts, const Subscription& subscription, const Tariff& tariff,
                        const DeviceLimitRange& range, std::int64_t count);
};

class DeviceKeepSummary : public LimitSummaryCard {
 public:
  DeviceKeepSummary(const AppL& texts, const Subscription& subscription, const Tariff& tariff,
                    const DeviceLimitRange& range);
};

}  // namespace qv
