/*
 * Lets the owner step a participant's device limit up or down and hands the chosen number, or
 * none, back through a future. showParticipantLimitDialog picks the texts and builds the widget
 * with a closer; Cancel calls that closer with no value and Save with value_. A step changes
 * value_ from an idle callback and then calls redraw(), which rebuilds the stepper and decides
 * whether Save has an action.
 */
#include "features/subscriptions/sharing/screen/participant_limit_dialog.h"

#include <algorithm>

#include <glibmm/main.h>

#include "features/subscriptions/sharing/screen/share_views.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {

// The start value is brought within 1 and the maximum, and the maximum counts as at least 1 so
// that the clamp's range stays valid. A current limit of 7 with a maximum of 5 starts at 5, which
// differs from the current one, so Save works at once.
ParticipantLimitDialog::ParticipantLimitDialog(const ShareTexts& texts, std::string name, ParticipantLimitBounds bounds,
                                               ModalCloser<std::int64_t> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      texts_(texts),
      bounds_(bounds),
      close_(std::move(close)),
      value_(std::clamp<std::int64_t>(bounds.current, 1, std::max<std::int64_t>(bounds.max, 1))) {
  set_name("participant-limit-dialog");
  auto* title = Gtk::manage(new Gtk::Label(std::string(texts.participantDevices)));
  title->get_style_context()->add_class("qv-dialog-title");
  title->set_xalign(0);
  pack_start(*title, Gtk::PACK_SHRINK);
  auto* who = Gtk::manage(new PaletteLabel(std::move(name), {.size = 13.5, .colour = &AppPalette::textSecondary}));
  who->set_xalign(0);
  who->set_ellipsize(Pango::ELLIPSIZE_END);
  who->set_max_width_chars(36);
  pack_start(*who, Gtk::PACK_SHRINK);
  pack_start(stepperSlot_, Gtk::PACK_SHRINK);
  auto* note = Gtk::manage(new PaletteLabel(std::string(texts.limitNote),
                                            {.size = 12.5, .lineHeight = 1.4, .colour = &AppPalette::textMuted}));
  note->set_xalign(0);
  note->set_line_wrap(true);
  note->set_max_width_chars(40);
  pack_start(*note, Gtk::PACK_SHRINK);
  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  actions->set_halign(Gtk::ALIGN_END);
  auto* cancel = Gtk::manage(new DialogActionButton(std::string(texts.cancel), [this] { close_(std::nullopt); }));
  cancel->set_name("limit-cancel");
  // Created without an action because redraw() decides that from the value; it must exist before
  // the first redraw() below.
  save_ = Gtk::manage(new DialogActionButton(std::string(texts.save), {}));
  save_->set_name("limit-save");
  actions->pack_start(*cancel, Gtk::PACK_SHRINK);
  actions->pack_start(*save_, Gtk::PACK_SHRINK);
  pack_start(*actions, Gtk::PACK_SHRINK);
  redraw();
  show_all_children();
}

void ParticipantLimitDialog::redraw() {
  for (auto* child : stepperSlot_.get_children()) stepperSlot_.remove(*child);
  // A step rebuilds the stepper: the pressed button goes once its click has been handled.
  const auto step = [this](std::int64_t by) {
    return [this, by] {
      Glib::signal_idle().connect_once([this, by, alive = alive_.handle()] {
        // The dialog may be closed between the click and this idle call, and then value_ and the
        // widgets are gone.
        if (!alive.isAlive()) return;
        value_ += by;
        redraw();
      });
    };
  };
  // An empty function marks a direction that is not available. With a maximum of 5, value 1 has
  // only "more", 5 only "fewer", and 3 has both.
  std::function<void()> fewer = value_ > 1 ? step(-1) : std::function<void()>();
  std::function<void()> more = value_ < bounds_.max ? step(1) : std::function<void()>();
  auto* stepper = countStepper(texts_, value_, bounds_.max, std::move(fewer), std::move(more));
  stepperSlot_.pack_start(*stepper, Gtk::PACK_SHRINK);
  stepper->show_all();
  if (value_ != bounds_.current) {
    save_->setAction([this] { close_(value_); });
  } else {
    // Stepping back to the current limit takes the action away again, so an unchanged limit is
    // never submitted.
    save_->setAction({});
  }
}

async::Future<std::optional<std::int64_t>> showParticipantLimitDialog(const Gtk::Widget& context, std::string name,
                                                                      ParticipantLimitBounds bounds) {
  const ShareTexts& texts = kShareTexts.pick(appLOf(context));
  return showAppDialog<std::int64_t>(context, [&texts, name = std::move(name), bounds](ModalCloser<std::int64_t> close) {
    return static_cast<Gtk::Widget*>(Gtk::manage(new ParticipantLimitDialog(texts, name, bounds, std::move(close))));
  });
}

}  // namespace qv
