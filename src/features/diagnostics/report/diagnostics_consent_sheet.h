#pragma once
// The "What will be sent" sheet before a report goes to support: what the report holds, the
// privacy line that follows the "Include site addresses" switch, and Send or Cancel.

#include <functional>
#include <optional>

#include <gtkmm/box.h>

#include "features/diagnostics/report/delivery_texts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/settings_rows.h"

namespace qv {

class DiagnosticsConsentSheet : public Gtk::Box {
 public:
  // `done` gets whether site addresses go along, none for Cancel.
  DiagnosticsConsentSheet(const DeliveryTexts& texts, std::function<void(std::optional<bool>)> done);
  SwitchRow& includeSites() { return *includeSites_; }
  PaletteLabel& privacyLine() { return privacy_; }
  PrimaryButton& sendButton() { return *send_; }
  SecondaryButton& cancelButton() { return *cancel_; }

 private:
  const DeliveryTexts& texts_;
  PaletteLabel privacy_;
  SwitchRow* includeSites_ = nullptr;
  PrimaryButton* send_ = nullptr;
  SecondaryButton* cancel_ = nullptr;
};

}  // namespace qv
