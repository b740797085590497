/*
 * Runs the export, import and clearing of routing rules and offers them in a popover menu. Each
 * menu entry calls choose(), which starts one coroutine and keeps its future in lastAction_. The
 * coroutines read the profile from the container, ask the user through a file chooser or dialog
 * where needed, and report back in a toast. The widget can go away while they wait, so they carry
 * an alive handle and test it before using the widget again; the destructor invalidates that
 * handle first.
 */
#include "features/routing/transfer/routing_menu.h"

#include <gtk/gtk.h>
#include <gtkmm/separator.h>

#include <memory>

#include "features/routing/editor/paste_rules_dialog.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/transfer/transfer_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/file_chooser.h"
#include "ui/kit/haptics.h"
#include "ui/kit/motion.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

// The handle is tested before context is touched, because context is a plain reference and may be
// dangling once the coroutine resumes. Callers can therefore call this after a wait without a test
// of their own. Without a toast host around the widget the message is dropped.
void toast(Gtk::Widget& context, const async::AliveHandle& alive, const std::string& text, QuToastTone tone) {
  if (!alive) return;
  if (auto toasts = maybeToastsOf(context)) showToast(*toasts, text, {.tone = tone});
}

}  // namespace

async::Future<std::optional<std::filesystem::path>> chooseRoutingFile(Gtk::Widget& from, bool save,
                                                                     const std::string& title) {
  return chooseDesktopFile(from, {.save = save,
                                  .title = title,
                                  .suggestedName = std::string(kRoutingExportFileName),
                                  .types = FileTypeGroup{"JSON", "application/json", "*.json"}});
}

// The profile is copied and encoded before the first wait, so the export holds the rules as they
// were when it was chosen, even if they change while the dialog is open.
async::Future<void> exportRoutingProfile(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container, RulesTransfer mode) {
  const RulesTransferTexts& t = rulesTransferTexts.pick(appLOf(context));
  const RoutingProfile profile = container.read(routingProfileProvider);
  // Only categories count here: a profile without them is not exported, whatever its other
  // settings are.
  if (profile.categories.empty()) {
    toast(context, alive, std::string(t.noCategoriesToExport), QuToastTone::neutral);
    co_return;
  }
  const std::string text = encodeRoutingExport(profile);
  if (mode == RulesTransfer::clipboard) {
    auto copying = writeClipboardText(context, text);
    co_await copying;
    tapHaptic();
    toast(context, alive, std::string(t.copied), QuToastTone::neutral);
    co_return;
  }
  // The exception is kept past its handler, so that logging and the toast run after the try block
  // for errors from the chooser and from the writing alike.
  std::exception_ptr failure;
  try {
    auto choosing = chooseRoutingFile(context, true, std::string(t.exportItem));
    const auto path = co_await choosing;
    // No path means the user cancelled; a dead handle means the widget went away meanwhile. Both
    // end quietly with nothing written.
    if (!path || !alive) co_return;
    writeRoutingExportFile(*path, text);
    toast(context, alive, std::string(t.savedBefore) + path->string(), QuToastTone::neutral);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The log line is written even when the widget is gone; the toast is then left out.
  logRulesTransferFailure("export", failure);
  toast(context, alive, std::string(t.saveFailed), QuToastTone::failure);
}

// Gets the text from a file or the paste dialog, then parses and applies it. A refusal by
// applyRoutingImport comes back as an ordinary message and is shown in the neutral tone; only
// exceptions reach the failure toast. The language and texts are picked before the first wait,
// while context is known to exist.
async::Future<void> importRoutingProfile(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container, RulesTransfer mode) {
  const AppL& l10n = appLOf(context);
  const AppLanguage language = appLanguageOf(l10n);
  const RulesTransferTexts& t = rulesTransferTexts.pick(language);
  std::exception_ptr failure;
  try {
    std::string text;
    if (mode == RulesTransfer::file) {
      auto choosing = chooseRoutingFile(context, false, std::string(t.importItem));
      const auto path = co_await choosing;
      if (!path || !alive) co_return;
      text = readRoutingImportFile(*path);
    } else {
      // The clipboard text only fills the dialog in advance; what gets imported is the answer the
      // dialog returns.
      auto pasting = pasteImportText(context);
      std::string initial = co_await pasting;
      if (!alive) co_return;
      auto asking = showPasteRulesDialog(context, std::move(initial));
      const auto answer = co_await asking;
      // A missing answer stops the import, while an empty string would still go on to the parser
      // and be judged there.
      if (!answer || !alive) co_return;
      text = *answer;
    }
    // Parsing happens while the arguments are evaluated, so malformed text throws before anything
    // is applied. From here on the import no longer depends on the widget: it runs to its end, and
    // a dead handle only suppresses the toast.
    auto applying = applyRoutingImport(container, language, parseRoutingImport(text));
    const std::string message = co_await applying;
    toast(context, alive, message, QuToastTone::neutral);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  logRulesTransferFailure("import", failure);
  toast(context, alive, std::string(t.importFailed), QuToastTone::failure);
}

// The number in the question is counted before the dialog opens, the one in the toast is what
// clearAllCategories reports, so the two can differ if the profile changes in between.
async::Future<void> confirmClearAllRules(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container) {
  const AppL& l10n = appLOf(context);
  const RulesTransferTexts& t = rulesTransferTexts.pick(l10n);
  const std::size_t n = container.read(routingProfileProvider).categories.size();
  if (n == 0) {
    toast(context, alive, std::string(t.noRulesToClear), QuToastTone::neutral);
    co_return;
  }
  auto asking = showConfirmDialog(context, std::string(t.clearBefore) + std::to_string(n) + std::string(t.clearAfter),
                                  std::string(t.clearConfirm), {.title = std::string(t.clearTitle), .destructive = true});
  const bool confirmed = co_await asking;
  // A confirmation alone is not enough: if the widget went away while the dialog was open, nothing
  // is cleared.
  if (!confirmed || !alive) co_return;
  auto clearing = container.read(routingProfileProvider.notifier())->clearAllCategories();
  const std::size_t removed = co_await clearing;
  toast(context, alive, pluralText(l10n.localeName(), static_cast<std::int64_t>(removed), t.removed),
        QuToastTone::neutral);
}

const state::Provider<RulesTransfer> rulesTransferProvider =
    state::provider([](state::Ref&) { return RulesTransfer::file; });

// ---- RoutingMenuButton ----

RoutingMenuButton::RoutingMenuButton(state::ProviderContainer& container, RulesTransfer mode)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), container_(container), mode_(mode) {
  set_name("RoutingMenuButton");
  // The tooltip stays empty here and is set in buildMenu(), which looks the language up from this
  // widget.
  button_ = Gtk::manage(new RoundIconButton("more_vert", "", [this] { openMenu(); }));
  pack_start(*button_, Gtk::PACK_SHRINK);
  menu_.set_relative_to(*button_);
  menu_.set_position(Gtk::POS_BOTTOM);
  menu_.add(column_);
  show_all();
}

// Fills the menu once; later calls return at the flag, so the entries keep the language of the
// first call. Both openMenu() and choose() call it, whichever comes first.
void RoutingMenuButton::buildMenu() {
  if (built_) return;
  built_ = true;
  const RulesTransferTexts& t = rulesTransferTexts.pick(appLOf(*this));
  button_->set_tooltip_text(std::string(t.menuTooltip));
  export_ = popoverMenuEntry("share", std::string(t.exportItem), &AppPalette::textPrimary,
                     [this] { choose(RoutingRulesAction::exportRules); });
  import_ = popoverMenuEntry("download", std::string(t.importItem), &AppPalette::textPrimary,
                     [this] { choose(RoutingRulesAction::importRules); });
  clear_ = popoverMenuEntry("delete_sweep", std::string(t.clearItem), &AppPalette::danger,
                    [this] { choose(RoutingRulesAction::clear); });
  column_.set_margin_top(6);
  column_.set_margin_bottom(6);
  column_.pack_start(*export_, Gtk::PACK_SHRINK);
  column_.pack_start(*import_, Gtk::PACK_SHRINK);
  auto* divider = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
  divider->set_margin_top(4);
  divider->set_margin_bottom(4);
  column_.pack_start(*divider, Gtk::PACK_SHRINK);
  column_.pack_start(*clear_, Gtk::PACK_SHRINK);
  column_.show_all();
}

Gtk::Button* RoutingMenuButton::item(RoutingRulesAction action) const {
  switch (action) {
    case RoutingRulesAction::exportRules: return export_;
    case RoutingRulesAction::importRules: return import_;
    case RoutingRulesAction::clear: break;
  }
  // Clear is returned after the switch, so that every path of the function returns a value.
  return clear_;
}

RoutingMenuButton::~RoutingMenuButton() {
  // This comes first, so that actions still waiting find a dead handle and leave the widget alone.
  alive_.invalidate();
  // The menu goes with the button; it must not reach back to a button already on its way out.
  gtk_popover_set_relative_to(menu_.gobj(), nullptr);
}

void RoutingMenuButton::openMenu() {
  buildMenu();
  // The menu hangs off the window, outside the palette scope of the page: it takes the
  // screen's colours.
  setPaletteScope(menu_, paletteOf(*this));
  // Read at each opening, like the palette, so a changed animation setting applies the next time
  // the menu opens.
  menu_.set_transitions_enabled(!animationsDisabled(*this));
  menu_.popup();
}

// Also works without the menu having been opened. The action runs on after this returns; its
// future replaces the previous one in lastAction_, while chosen_ keeps counting.
void RoutingMenuButton::choose(RoutingRulesAction action) {
  buildMenu();
  menu_.popdown();
  ++chosen_;
  const auto alive = alive_.handle();
  switch (action) {
    case RoutingRulesAction::exportRules:
      lastAction_ = exportRoutingProfile(*this, alive, container_, mode_);
      break;
    case RoutingRulesAction::importRules:
      lastAction_ = importRoutingProfile(*this, alive, container_, mode_);
      break;
    case RoutingRulesAction::clear:
      lastAction_ = confirmClearAllRules(*this, alive, container_);
      break;
  }
}

}  // namespace qv
