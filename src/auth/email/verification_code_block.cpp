/*
 * Assembles the code input, error slot, confirm button, hint and action row, then keeps them in
 * step with options_. Each setter stores its value and calls refresh, which chooses the error,
 * updates the button and ends in refreshResend; a countdown tick calls refreshResend alone. Texts
 * start in English and are replaced once a language table is found from the widget's place in the
 * tree, which is why a hierarchy change refreshes too.
 */
#include "auth/email/verification_code_block.h"

#include <algorithm>

#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/email/code_rejection.h"
#include "auth/email/email_texts.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"

namespace qv {

VerificationCodeBlock::VerificationCodeBlock(VerificationCodeBlockOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), options_(std::move(options)) {
  set_name("VerificationCodeBlock");
  // An owner that passes its own buffer shares it with the input and can read or clear the code
  // from outside. Without one the block makes its own, so refresh can rely on a buffer being
  // there.
  if (!options_.codeController) options_.codeController = Gtk::EntryBuffer::create();
  input_ = Gtk::manage(new CodeInput({.length = kCodeLength,
                                      .groupSize = 3,
                                      .digitsOnly = true,
                                      .enabled = !options_.busy,
                                      .controller = options_.codeController,
                                      .onChanged =
                                          [this](const std::string& code) {
                                            // The owner hears of the edit first, so an error it
                                            // drops in its handler is already gone when the
                                            // refresh runs.
                                            if (options_.onChanged) options_.onChanged(code);
                                            refresh();
                                          },
                                      .onCompleted =
                                          [this](const std::string&) {
                                            // The last digit submits by itself only with the
                                            // built-in button; an owner that brings its own
                                            // confirm button decides when to submit.
                                            if (!options_.confirmButton && !options_.busy && options_.onSubmit)
                                              options_.onSubmit();
                                          }}));
  pack_start(*input_, Gtk::PACK_SHRINK);
  pack_start(errorSlot_, Gtk::PACK_SHRINK);
  if (options_.confirmButton) {
    pack_start(*options_.confirmButton, Gtk::PACK_SHRINK);
  } else {
    confirm_ = Gtk::manage(new AuthPrimaryButton(std::string(emailTexts.en.confirm), nullptr, options_.busy));
    pack_start(*confirm_, Gtk::PACK_SHRINK);
  }
  if (!options_.hint) defaultHint_ = Gtk::manage(new AuthSubtitle(std::string(emailTexts.en.codeHint), true));
  Gtk::Widget* hint = options_.hint ? options_.hint : defaultHint_;
  hint->set_name("VerificationCodeHint");
  pack_start(*hint, Gtk::PACK_SHRINK);

  actions_.set_selection_mode(Gtk::SELECTION_NONE);
  actions_.set_halign(Gtk::ALIGN_CENTER);
  actions_.set_homogeneous(false);
  actions_.set_column_spacing(4);
  // The minimum set below is the number of links held to this same 4: one extra action gives 2,
  // and five extras give 4, not 6.
  actions_.set_max_children_per_line(4);
  resend_ = Gtk::manage(new AuthTextLink(std::string(emailTexts.en.resendCode), &AppPalette::textPrimary, nullptr));
  actions_.add(*resend_);
  // No mail application can be opened from this desktop, so the mail link is not placed.
  for (auto* extra : options_.extraActions) actions_.add(*extra);
  // A centred flow box is given only its minimum width, one child a line: the links share one.
  actions_.set_min_children_per_line(static_cast<guint>(std::min<std::size_t>(1 + options_.extraActions.size(), 4)));
  pack_start(actions_, Gtk::PACK_SHRINK);
  show_all_children();

  // The countdown belongs to the owner and the listener captures this, so the subscription is kept
  // for the destructor to cancel.
  if (options_.countdown) countdownListener_ = options_.countdown->addListener([this] { refreshResend(); });
  refresh();
}

// Without the cancel, a countdown that outlives the block would call into a destroyed widget.
VerificationCodeBlock::~VerificationCodeBlock() { countdownListener_.cancel(); }

void VerificationCodeBlock::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  refresh();
}

void VerificationCodeBlock::setBusy(bool busy) {
  options_.busy = busy;
  refresh();
}

void VerificationCodeBlock::setRejection(std::optional<CodeRefusal> rejection) {
  options_.rejection = std::move(rejection);
  refresh();
}

void VerificationCodeBlock::setError(std::optional<std::string> errorText, bool highlight) {
  options_.errorText = std::move(errorText);
  options_.errorHighlight = highlight;
  refresh();
}

bool VerificationCodeBlock::highlighted() const { return highlight_; }

void VerificationCodeBlock::refresh() {
  const AppL* table = findAppLOf(*this);
  const EmailTexts& t = table ? emailTexts.pick(*table) : emailTexts.en;

  std::optional<std::string> error;
  bool highlight = false;
  // A rejection wins over a plain errorText; the latter shows only while no rejection is set.
  if (options_.rejection) {
    // Only a wrong code marks the input itself. Other refusals show their text and leave the
    // digits unmarked.
    highlight = classifyCodeRejection(options_.rejection->kind, options_.rejection->message).kind ==
                VerifyCodeRejectionKind::wrongCode;
    // Before a table is found the rejection has no text, though the highlight is already set; the
    // refresh on a hierarchy change fills it in.
    if (table) error = codeRejectionText(*table, options_.rejection->kind, options_.rejection->message);
  } else if (options_.errorText) {
    error = options_.errorText;
    highlight = options_.errorHighlight;
  }
  highlight_ = highlight;
  input_->setEnabled(!options_.busy);
  input_->setErrorHighlight(highlight);

  // The banner is rebuilt only when its text differs, so the refresh after each keystroke leaves
  // an unchanged one in place.
  if (error != shownError_) {
    shownError_ = error;
    for (auto* child : errorSlot_.get_children()) errorSlot_.remove(*child);
    if (error) {
      auto* banner = Gtk::manage(new AuthErrorBanner(*error));
      errorSlot_.pack_start(*banner, Gtk::PACK_SHRINK);
      banner->show_all();
    }
  }

  if (confirm_) {
    confirm_->setLabel(std::string(t.confirm));
    confirm_->setBusy(options_.busy);
    // The button gets its action only at exactly six units: "12345" leaves it without one, and so
    // does being busy.
    const bool full = text::utf16Length(options_.codeController->get_text().raw()) == kCodeLength;
    confirm_->setAction(!options_.busy && full ? options_.onSubmit : std::function<void()>());
  }
  if (defaultHint_) defaultHint_->setText(std::string(t.codeHint));
  refreshResend();
}

// With 42 left the link shows the waiting text for 42 and has no action. At zero or below, or with
// no countdown at all, it offers the resend, unless the block is busy.
void VerificationCodeBlock::refreshResend() {
  const AppL* table = findAppLOf(*this);
  const EmailTexts& t = table ? emailTexts.pick(*table) : emailTexts.en;
  const int left = options_.countdown ? options_.countdown->value() : 0;
  if (left <= 0) {
    resend_->label().setText(std::string(t.resendCode));
    resend_->setAction(options_.busy ? std::function<void()>() : options_.onResend);
  } else {
    resend_->label().setText(resendAvailableText(t, left));
    resend_->setAction(nullptr);
  }
}

}  // namespace qv
