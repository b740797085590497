/*
 * Shows a modal with one multi-line text field and delivers what was entered through a coroutine.
 * The clipboard reader gives a caller text to pass in as the prefill. Both buttons report through
 * one close callback, Import with the field's text and Cancel with nullopt, and the awaiting
 * function turns blank text into nullopt as well, so a caller has one empty case to handle.
 */
#include "features/routing/editor/paste_rules_dialog.h"

#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/fonts.h"

namespace qv {

namespace {
constexpr int kFieldLines = 8;
constexpr int kLineHeight = 20;
}  // namespace

PasteRulesDialog::PasteRulesDialog(const RuleInputTexts& t, const std::string& initialText,
                                   std::function<void(std::optional<std::string>)> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      title_(std::string(t.pasteTitle), {.size = 18, .weight = 600}),
      hint_(std::string(t.pasteHint), {.size = 13, .colour = &AppPalette::textMuted,
                                       .family = std::string(kMonoFontFamily)}) {
  set_name("PasteRulesDialog");
  title_.set_xalign(0);
  pack_start(title_, Gtk::PACK_SHRINK);
  // Horizontal scrolling is off below, so a long string without spaces has to break at any
  // character to stay within the width.
  field_.set_wrap_mode(Gtk::WRAP_CHAR);
  field_.set_monospace(true);
  field_.set_left_margin(10);
  field_.set_right_margin(10);
  field_.set_top_margin(8);
  field_.set_bottom_margin(8);
  field_.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
  field_.get_buffer()->set_text(initialText);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // 8 lines of 20 request a height of 160; longer text scrolls vertically.
  scroller_.set_size_request(320, kFieldLines * kLineHeight);
  scroller_.set_shadow_type(Gtk::SHADOW_IN);
  scroller_.add(field_);
  overlay_.add(scroller_);
  hint_.set_halign(Gtk::ALIGN_START);
  hint_.set_valign(Gtk::ALIGN_START);
  hint_.set_margin_start(12);
  hint_.set_margin_top(9);
  hint_.set_can_focus(false);
  // Keeps show_all from revealing the hint over prefilled text; refreshHint alone decides.
  hint_.set_no_show_all(true);
  overlay_.add_overlay(hint_);
  // Clicks on the hint reach the text field beneath it.
  overlay_.set_overlay_pass_through(hint_, true);
  pack_start(overlay_, Gtk::PACK_SHRINK);
  // The prefill was set before this is connected, so the constructor also calls it once at the
  // end.
  auto refreshHint = [this] { hint_.set_visible(field_.get_buffer()->size() == 0); };
  field_.get_buffer()->signal_changed().connect(refreshHint);

  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  actions->set_halign(Gtk::ALIGN_END);
  cancel_ = Gtk::manage(new DialogActionButton(std::string(t.pasteCancel), [close] { close(std::nullopt); }));
  import_ = Gtk::manage(new DialogActionButton(std::string(t.pasteImport), [this, close] { close(text()); }));
  actions->pack_start(*cancel_, Gtk::PACK_SHRINK);
  actions->pack_start(*import_, Gtk::PACK_SHRINK);
  pack_start(*actions, Gtk::PACK_SHRINK);
  markAutofocus(field_);
  show_all();
  refreshHint();
}

std::string PasteRulesDialog::text() const { return field_.get_buffer()->get_text(true); }

async::Future<std::string> pasteImportText(const Gtk::Widget& context) {
  auto reading = readClipboardText(context);
  auto text = co_await reading;
  co_return text.value_or("");
}

async::Future<std::optional<std::string>> showPasteRulesDialog(const Gtk::Widget& context, std::string initialText) {
  const RuleInputTexts& t = ruleInputTexts.pick(appLOf(context));
  // The captured locals live in this coroutine's frame, which lasts across the await below.
  std::function<Gtk::Widget*(ModalCloser<std::string>)> builder = [&](ModalCloser<std::string> close) -> Gtk::Widget* {
    return Gtk::manage(new PasteRulesDialog(t, initialText, [close](std::optional<std::string> text) { close(text); }));
  };
  auto answer = showAppDialog<std::string>(context, builder);
  auto text = co_await answer;
  // Trimming serves this test alone: "  " becomes nullopt, while " a " is returned with its
  // spaces.
  if (!text || text::trim(*text).empty()) co_return std::nullopt;
  co_return text;
}

}  // namespace qv
