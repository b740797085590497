#pragma once
// The dialog in which the owner picks a participant's new device limit within its bounds: a
// stepper from 1 to the bound's max starting at the current limit, the note, Cancel, and Save
// while the value differs from the current one.
//
//   auto choosing = showParticipantLimitDialog(*this, "Pavel", {.current = 3, .max = 5});
//   std::optional<std::int64_t> limit = co_await choosing;   // none: dismissed or cancelled

#include <cstdint>
#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "features/subscriptions/sharing/screen/share_rules.h"
#include "features/subscriptions/sharing/screen/share_texts.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "ui/kit/dialogs.h"

namespace qv {

class DialogActionButton;

class ParticipantLimitDialog : public Gtk::Box {
 public:
  ParticipantLimitDialog(const ShareTexts& texts, std::string name, ParticipantLimitBounds bounds,
                         ModalCloser<std::int64_t> close);
  std::int64_t value() const { return value_; }

 private:
  void redraw();
  const ShareTexts& texts_;
  ParticipantLimitBounds bounds_;
  ModalCloser<std::int64_t> close_;
  std::int64_t value_;
  Gtk::Box stepperSlot_{Gtk::ORIENTATION_HORIZONTAL};
  DialogActionButton* save_ = nullptr;
  async::AliveToken alive_;
};

async::Future<std::optional<std::int64_t>> showParticipantLimitDialog(const Gtk::Widget& context, std::string name,
                                                                      ParticipantLimitBounds bounds);

}  // namespace qv
