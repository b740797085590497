/*
 * Carries out the picker's changes to a category's applications: ticking one, adding one by a
 * typed name, and clearing them all with an undo. The changes go to RoutingProfileNotifier, which
 * answers with a future of the save, and failed saves are logged under the picker's tag. Ticking
 * and adding also let the caller see the save's outcome, while clearing and its undo run detached.
 * AddByNameDialog merely collects the text; trimming and the check for an empty name happen in
 * promptAddAppByProcessName after it closes.
 */
#include "features/routing/picker/app_picker_edits.h"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include "features/routing/picker/app_picker_model.h"
#include "features/routing/picker/picker_texts.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/async/errors.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/toast.h"

namespace qv {

// Answers through close_: Enter and the add button give the field's text as typed, the cancel
// button gives nullopt. The warning is advice and does not hold back the add button.
class AddByNameDialog : public Gtk::Box {
 public:
  AddByNameDialog(const PickerTexts& texts, ModalCloser<std::string> close)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
        close_(std::move(close)),
        title_(std::string(texts.dialogTitle)),
        warning_(std::string(texts.dialogWarning), {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::warning}) {
    set_name("AddByNameDialog");
    title_.get_style_context()->add_class("qv-dialog-title");
    title_.set_xalign(0);
    title_.set_line_wrap(true);
    pack_start(title_, Gtk::PACK_SHRINK);
    field_.set_name("AddByNameField");
    field_.set_placeholder_text(std::string(texts.dialogHint));
    // Enter is handled by the activate signal below, so it must not set off a default button as
    // well.
    field_.set_activates_default(false);
    field_.set_width_chars(28);
    field_.signal_changed().connect([this] { follow(); });
    field_.signal_activate().connect([this] { close_(std::string(field_.get_text())); });
    markAutofocus(field_);
    pack_start(field_, Gtk::PACK_SHRINK);
    warning_.set_name("AddByNameWarning");
    warning_.set_xalign(0);
    warning_.set_line_wrap(true);
    warning_.set_lines(3);
    warning_.set_ellipsize(Pango::ELLIPSIZE_END);
    warning_.set_max_width_chars(40);
    // Keeps the show_all at the end from revealing the warning; follow alone decides when it is
    // seen.
    warning_.set_no_show_all(true);
    pack_start(warning_, Gtk::PACK_SHRINK);
    auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    actions->set_halign(Gtk::ALIGN_END);
    auto* cancel = Gtk::manage(new DialogActionButton(std::string(texts.cancel), [this] { close_(std::nullopt); }));
    cancel->set_name("AddByNameCancel");
    auto* add = Gtk::manage(new DialogActionButton(std::string(texts.add), [this] { close_(std::string(field_.get_text())); }));
    add->set_name("AddByNameAdd");
    actions->pack_start(*cancel, Gtk::PACK_SHRINK);
    actions->pack_start(*add, Gtk::PACK_SHRINK);
    pack_start(*actions, Gtk::PACK_SHRINK);
    show_all();
  }

 private:
  // The warning is shown or hidden only when the test's answer changes.
  void follow() {
    const bool title = looksLikeAppTitle(std::string(field_.get_text()));
    if (title == warned_) return;
    warned_ = title;
    warning_.set_visible(title);
  }

  ModalCloser<std::string> close_;
  Gtk::Label title_;
  Gtk::Entry field_;
  PaletteLabel warning_;
  // Mirrors the warning's visibility and starts false because the warning starts hidden. If the
  // two differed, follow would return early and leave the wrong state on screen.
  bool warned_ = false;
};

// Adds a log entry for a failed save without taking the result away: the callers go on to return
// or await the same future.
void logPickerSaveFailure(async::Future<void> save) {
  save.onComplete([](const async::Future<void>& done) {
    if (!done.error()) return;
    appLogWrite(kPickerLogTag, "app picker change not saved: " + async::errorMessage(done.error()), AppLogLevel::warning);
  });
}

// `ticked` is the state being moved to: true adds the application to the category, false removes
// it.
async::Future<void> toggleCategoryApp(RoutingProfileNotifier& notifier, std::string categoryId, std::string processName,
                                      bool ticked) {
  // Both branches move from the same strings, which is sound because just one of them is
  // evaluated.
  auto save = ticked ? notifier.addAppToCategory(std::move(categoryId), std::move(processName))
                     : notifier.removeAppFromCategory(std::move(categoryId), std::move(processName));
  logPickerSaveFailure(save);
  return save;
}

// Runs on after the dialog closes, so the handle, notifier and category are taken by value.
// `screen` is a reference and must not be used after the first co_await, when the widget may be
// gone.
async::Future<void> promptAddAppByProcessName(Gtk::Widget& screen, async::AliveHandle alive,
                                              std::shared_ptr<RoutingProfileNotifier> notifier, std::string categoryId) {
  const PickerTexts& texts = pickerTexts.pick(appLOf(screen));
  auto answer = showAppDialog<std::string>(screen, [&texts](ModalCloser<std::string> close) -> Gtk::Widget* {
    return Gtk::manage(new AddByNameDialog(texts, std::move(close)));
  });
  // The screen may have closed while the dialog was open: only its handle is read after.
  const std::optional<std::string> text = co_await answer;
  // Ends quietly when the screen has closed or the dialog was cancelled.
  if (!alive || !text) co_return;
  // Typing "  firefox " adds "firefox", and a text of blanks alone becomes empty and saves
  // nothing.
  const std::string name(text::trim(*text));
  if (name.empty()) co_return;
  auto save = notifier->addAppToCategory(std::move(categoryId), name);
  logPickerSaveFailure(save);
  // A failed save is thrown on to whoever awaits this coroutine, besides being logged.
  co_await save;
}

// `current` must be the category's applications from before the clearing, because the undo puts
// back exactly this set, in its order.
void clearAppsWithUndo(Gtk::Widget& screen, std::shared_ptr<RoutingProfileNotifier> notifier, std::string categoryId,
                       OrderedSet<std::string> current) {
  const PickerTexts& texts = pickerTexts.pick(appLOf(screen));
  // The clearing is started but not awaited, so the toast appears without waiting for the save.
  bestEffort(kPickerLogTag, "clear the category's apps", notifier->clearCategoryApps(categoryId)).detach();
  // The toast's action holds a weak reference, so an open toast does not prolong the notifier's
  // life. Once the notifier is gone, undo does nothing.
  std::weak_ptr<RoutingProfileNotifier> weak = notifier;
  showToast(toastsOf(screen), std::string(texts.clearedToast),
            {.action = ToastAction{std::string(texts.undo), [weak, categoryId, current] {
                                     if (auto held = weak.lock()) {
                                       bestEffort(kPickerLogTag, "restore the category's apps",
                                                  held->restoreCategoryApps(categoryId, current))
                                           .detach();
                                     }
                                   }}});
}

}  // namespace qv
