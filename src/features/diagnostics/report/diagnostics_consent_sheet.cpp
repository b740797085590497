/*
 * Builds the consent sheet and turns its buttons into an answer that a coroutine can await. The
 * sheet itself knows only a callback that takes an optional bool: no value for cancelling,
 * otherwise the state of the switch. confirmDiagnosticsSend shows it in a modal and translates
 * that value into a DiagnosticsSendChoice, or none.
 */
#include "features/diagnostics/report/diagnostics_consent_sheet.h"

#include "features/diagnostics/report/diagnostics_attach.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"

namespace qv {

namespace {

PaletteLabel* wrapped(std::string text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), style));
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(0);
  label->set_max_width_chars(50);
  return label;
}

}  // namespace

// The privacy line starts with the hidden wording and the switch starts off; the two must agree,
// since the line is rewritten only when the switch changes.
DiagnosticsConsentSheet::DiagnosticsConsentSheet(const DeliveryTexts& texts, std::function<void(std::optional<bool>)> done)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      texts_(texts),
      privacy_(std::string(texts.privacyHidden), {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}) {
  set_name("DiagnosticsConsentSheet");
  auto* header = Gtk::manage(new SheetHeader(std::string(texts.sheetTitle), [done] { done(std::nullopt); }));
  header->set_margin_start(20);
  header->set_margin_end(12);
  header->set_margin_top(8);
  pack_start(*header, Gtk::PACK_SHRINK);
  auto* points = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  for (std::string_view point : {texts.pointVersion, texts.pointLog, texts.pointNetwork})
    points->pack_start(*wrapped("•  " + std::string(point), {.size = 14, .lineHeight = 1.4}), Gtk::PACK_SHRINK);
  privacy_.set_line_wrap(true);
  privacy_.set_xalign(0);
  privacy_.set_max_width_chars(50);
  includeSites_ = Gtk::manage(new SwitchRow(std::string(texts.includeSites), std::string(texts.includeSitesSubtitle), false));
  // Sets the row's value as well as the privacy line, because Send reads the row's value when it
  // is clicked.
  includeSites_->setChangeAction([this](bool on) {
    includeSites_->setValue(on);
    privacy_.setText(std::string(on ? texts_.privacyShown : texts_.privacyHidden));
  });
  send_ = Gtk::manage(new PrimaryButton(std::string(texts.send), [this, done] { done(includeSites_->value()); }));
  cancel_ = Gtk::manage(new SecondaryButton(std::string(texts.cancel), [done] { done(std::nullopt); }));
  auto* body = Gtk::manage(new SheetScrollBody(
      {wrapped(std::string(texts.sheetIntro), {.size = 14, .lineHeight = 1.4}), points, &privacy_, includeSites_, send_, cancel_}));
  body->column().set_spacing(12);
  pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

async::Future<std::optional<DiagnosticsSendChoice>> confirmDiagnosticsSend(const Gtk::Widget& context) {
  const DeliveryTexts& texts = deliveryTexts.pick(appLOf(context));
  // The builder captures the texts by reference, which holds because they belong to the constant
  // table that lives as long as the program.
  auto answer = showAppSheet<DiagnosticsSendChoice>(
      context,
      [&texts](ModalCloser<DiagnosticsSendChoice> close) -> Gtk::Widget* {
        return Gtk::manage(new DiagnosticsConsentSheet(texts, [close](std::optional<bool> include) {
          // No value means cancelled, while false means send without site addresses, so the
          // optional is tested before its content is used.
          if (!include) return close(std::nullopt);
          close(DiagnosticsSendChoice{.includeSiteAddresses = *include});
        }));
      },
      {.enableDrag = true});
  const std::optional<DiagnosticsSendChoice> choice = co_await answer;
  co_return choice;
}

}  // namespace qv
