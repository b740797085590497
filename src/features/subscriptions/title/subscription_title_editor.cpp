/*
 * Shows a subscription's title and, for its owner, swaps the title row for a text field with save
 * and cancel buttons. Two flags in the state object, editing and saving, drive the view: after
 * they change, showMode() derives from them what is visible and usable. A save travels from the
 * field through the service into the shared list, and the list's listener brings the name back as
 * the new title. Button steps run on the next idle, and both they and a resumed save check the
 * alive token first, because the editor may be gone by then.
 */
#include "features/subscriptions/title/subscription_title_editor.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/state/subscription_title.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

// Views of string literals, which live as long as the program; render() copies them into strings
// for the toolkit.
struct TitleEditorTexts {
  std::string_view rename, save, cancel, fieldName;
};

const Bilingual<TitleEditorTexts> kTitleEditorTexts{
    .en = {.rename = "Rename", .save = "Save", .cancel = "Cancel", .fieldName = "Subscription name"},
    .ru = {.rename = "Переименовать", .save = "Сохранить", .cancel = "Отмена", .fieldName = "Название подписки"},
};

// Cuts blanks from both ends: for " Work " first is 1 and last is 4, so substr(1, 4) gives "Work".
// Text of nothing but blanks gives an empty string, which the save turns into a cleared name.
std::string trimmedText(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// ---- SmallIconButton ----

SmallIconButton::SmallIconButton(std::string icon, std::string label, std::function<void()> action)
    : KitButton(std::move(action)), label_(std::move(label)), icon_(std::move(icon), 16) {
  set_name("SmallIconButton");
  set_tooltip_text(label_);
  if (auto accessible = get_accessible()) accessible->set_name(label_);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  surface_.set_size_request(36, 32);
  surface_.setInsets(0, 0);
  icon_.set_halign(Gtk::ALIGN_CENTER);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  surface_.add(icon_);
  show_all_children();
  // A virtual call made in the base constructor cannot reach this class's override, so the first
  // look is set here, once icon_ exists.
  refreshLook();
}

void SmallIconButton::refreshLook() {
  const bool enabled = hasAction();
  set_sensitive(enabled);
  // setStyle() takes a whole style, so the icon's font family is read back from the present one;
  // leaving it out would drop the glyph font.
  icon_.setStyle({.size = 16,
                  .colour = enabled ? PaletteColour(&AppPalette::textSecondary) : PaletteColour(&AppPalette::textFaint),
                  .family = icon_.textStyle().family});
}

// ---- SubscriptionTitleEditorState ----

void SubscriptionTitleEditorState::startEditing() {
  // A second call would overwrite what the user has typed since the first.
  if (editing_) return;
  editing_ = true;
  // Set before showMode(), which reads the field's text to decide on the hint.
  field_.set_text(trimmedNote(editor_.subscription_));
  editor_.showMode();
  field_.grab_focus();
  // An end of -1 means up to the last character, so the first key typed replaces the old name.
  field_.select_region(0, -1);
}

// The typed text stays in the field until the next startEditing() replaces it. The running save is
// not looked at here; the cancel button and Escape check saving() before they call.
void SubscriptionTitleEditorState::stopEditing() {
  if (!editing_) return;
  editing_ = false;
  editor_.showMode();
}

async::Future<void> SubscriptionTitleEditorState::saveSubscriptionName() {
  // A second Return or click during a save ends here, so the same name is not sent twice.
  if (saving_) co_return;
  SubscriptionTitleEditor* editor = &editor_;
  const std::string text = trimmedText(field_.get_text());
  // Both sides are trimmed: "  Home " over the name "Home" just closes the field.
  if (text == trimmedNote(editor->subscription_)) {
    stopEditing();
    co_return;
  }
  saving_ = true;
  editor->showMode();
  // What the save needs after its first wait is copied into locals: the state object is a member
  // of the editor, so `this` may dangle once the coroutine has been suspended.
  const std::int64_t id = editor->subscription_.id;
  const std::optional<std::string> note = text.empty() ? std::nullopt : std::optional<std::string>(text);
  state::ProviderContainer* container = &editor->container_;
  const auto alive = editor->alive_.handle();

  std::exception_ptr failure;
  bool refused = false;
  try {
    auto obtaining = container->read(subscriptionsApiProvider.future());
    std::shared_ptr<SubscriptionsApi> api = co_await obtaining;
    auto updating = api->updateSubscriptionNote(id, note);
    const GenericSubscriptionResponse answer = co_await updating;
    // The service says no with "success": false; its message holds the note, not a reason.
    refused = !answer.success;
  } catch (...) {
    failure = std::current_exception();
  }

  if (!failure && !refused) {
    // The list lives in the container, which outlasts the editor: it takes the name either way.
    container->read(subscriptionsProvider.notifier())->applyNoteLocally(id, note);
  }
  // Past this point the editor and its flags are touched, so a save that has outlived them stops
  // here.
  if (!alive) co_return;
  saving_ = false;
  if (!failure && !refused) {
    editing_ = false;
    editor->showMode();
    co_return;
  }
  // The editing flag is still set, so this brings back the writable field with its text and the
  // check mark, ready for another try.
  editor->showMode();
  const AppL& texts = appLOf(*editor);
  const std::string message = failure ? apiErrorMessage(texts, failure) : texts.errorGeneric();
  if (auto toasts = maybeToastsOf(*editor)) showToast(*toasts, message, {.tone = QuToastTone::failure});
}

// ---- SubscriptionTitleEditor ----

SubscriptionTitleEditor::SubscriptionTitleEditor(state::ProviderContainer& container, Subscription subscription,
                                                 PaletteTextStyle titleStyle)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      container_(container),
      subscription_(std::move(subscription)),
      titleStyle_(std::move(titleStyle)),
      title_("", titleStyle_),
      rename_("edit", "", [this] { afterClick([this] { state_.startEditing(); }); }),
      save_("check", "", [this] { afterClick([this] { lastWork_ = state_.saveSubscriptionName(); }); }),
      spinner_(16, 2),
      cancel_("close", "", [this] {
        // The button is insensitive during a save, but this step runs after the click, and a save
        // may have begun in between; hence the second look at the flag.
        afterClick([this] {
          if (!state_.saving()) state_.stopEditing();
        });
      }) {
  set_name("SubscriptionTitleEditor");
  title_.set_halign(Gtk::ALIGN_START);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_lines(1);
  title_.set_xalign(0);
  // The pencil follows the title's text; a long title gives way to it and ends in an ellipsis.
  display_.pack_start(title_, Gtk::PACK_SHRINK);
  display_.pack_start(rename_, Gtk::PACK_SHRINK);

  Gtk::Entry& field = state_.field();
  field.set_max_length(kSubscriptionNameMaxLength);
  field.set_has_frame(true);
  field.set_activates_default(false);
  field.property_input_purpose() = Gtk::INPUT_PURPOSE_FREE_FORM;
  field.set_hexpand(true);
  field.get_style_context()->add_class("qv-subscription-name-field");
  field.signal_activate().connect([this] { lastWork_ = state_.saveSubscriptionName(); });
  // The false puts this handler ahead of the entry's own, so Escape is seen before the entry deals
  // with it.
  field.signal_key_press_event().connect([this](GdkEventKey* event) { return onFieldKey(event); }, false);
  // The toolkit's own placeholder goes when the field has the focus, and this one takes it at
  // once: the hint is drawn over the field while it is empty.
  fieldOverlay_.add(field);
  hint_.get_style_context()->add_class("qv-hint");
  hint_.set_halign(Gtk::ALIGN_START);
  hint_.set_valign(Gtk::ALIGN_CENTER);
  hint_.set_ellipsize(Pango::ELLIPSIZE_END);
  fieldOverlay_.add_overlay(hint_);
  // Lets a click on the hint reach the field below it.
  fieldOverlay_.set_overlay_pass_through(hint_, true);
  field.signal_changed().connect([this] { hint_.set_visible(state_.field().get_text().empty()); });
  field.signal_size_allocate().connect([this](Gtk::Allocation&) { placeHint(); });
  edit_.pack_start(fieldOverlay_, Gtk::PACK_EXPAND_WIDGET);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  // The spinner stands where the check mark was while a save runs.
  spinner_.set_size_request(36, 32);
  // Both share one slot and showMode() shows one of them at a time; as they ask for the same size,
  // the row does not shift when a save starts.
  saveSlot_.pack_start(save_, Gtk::PACK_SHRINK);
  saveSlot_.pack_start(spinner_, Gtk::PACK_SHRINK);
  edit_.pack_start(saveSlot_, Gtk::PACK_SHRINK);
  edit_.pack_start(cancel_, Gtk::PACK_SHRINK);

  display_.set_hexpand(true);
  edit_.set_hexpand(true);
  pack_start(display_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(edit_, Gtk::PACK_EXPAND_WIDGET);
  // Comes before the flags below: show_all skips a flagged widget together with its children, so
  // the contents of the two rows would stay hidden.
  show_all_children();
  // Which row, which button and the spinner are shown is the editor's to say, not a show_all's.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&display_, &edit_, &rename_, &spinner_, &hint_}) {
    w->set_no_show_all(true);
  }
  rename_.set_visible(subscription_.isOwner);

  // The list is where a saved name lands: the title follows the subscription of its id there.
  listWatch_ = container_.listen(subscriptionsProvider, [this](const state::AsyncValue<std::vector<Subscription>>& list) {
    // While the list has no value the last known title stays.
    if (!list.hasValue()) return;
    for (const auto& s : list.value()) {
      // An equal entry is passed over, which spares a render on list changes that do not concern
      // this subscription.
      if (s.id == subscription_.id && !(s == subscription_)) {
        setSubscription(s);
        return;
      }
    }
  });
  // The texts are looked up through the widget, so the words are filled in when it is realized,
  // which needs it to be inside a window.
  signal_realize().connect([this] { render(); });
  showMode();
}

SubscriptionTitleEditor::~SubscriptionTitleEditor() {
  // The listener captures `this`; it is dropped first, then the handles held by idle steps and a
  // running save are turned off.
  listWatch_ = {};
  alive_.invalidate();
}

// Leaves the field alone, so a list change in the middle of an edit does not cost the user the
// typed text.
void SubscriptionTitleEditor::setSubscription(Subscription subscription) {
  subscription_ = std::move(subscription);
  render();
}

void SubscriptionTitleEditor::render() {
  const AppLanguage language = appLanguageOf(appLOf(*this));
  const TitleEditorTexts& t = kTitleEditorTexts.pick(language);
  title_.setText(subscriptionTitle(subscription_, language));
  // Only an owner names a subscription.
  rename_.set_visible(subscription_.isOwner);
  rename_.set_tooltip_text(std::string(t.rename));
  if (auto accessible = rename_.get_accessible()) accessible->set_name(std::string(t.rename));
  save_.set_tooltip_text(std::string(t.save));
  cancel_.set_tooltip_text(std::string(t.cancel));
  if (auto accessible = save_.get_accessible()) accessible->set_name(std::string(t.save));
  if (auto accessible = cancel_.get_accessible()) accessible->set_name(std::string(t.cancel));
  Gtk::Entry& field = state_.field();
  hint_.set_text(subscriptionTitleWithoutNote(subscription_, language));
  if (auto accessible = field.get_accessible()) accessible->set_name(std::string(t.fieldName));
}

// Can be called at any time, as it only maps the flags to widgets. During a save, for example, the
// edit row stays, the field is read-only, the spinner replaces the check mark and cancel is
// greyed.
void SubscriptionTitleEditor::showMode() {
  const bool editing = state_.editing();
  const bool saving = state_.saving();
  display_.set_visible(!editing);
  edit_.set_visible(editing);
  state_.field().set_editable(!saving);
  save_.set_visible(!saving);
  spinner_.set_visible(saving);
  cancel_.set_sensitive(!saving);
  hint_.set_visible(state_.field().get_text().empty());
}

void SubscriptionTitleEditor::placeHint() {
  // Where the field's own text starts and ends, so that the hint stands where the text will.
  GdkRectangle area{};
  gtk_entry_get_text_area(state_.field().gobj(), &area);
  // A field 200 wide whose text area starts at 8 and is 184 wide leaves 200 - 8 - 184 = 8 at the
  // end. A negative rest becomes 0.
  const int end = std::max(0, state_.field().get_allocated_width() - area.x - area.width);
  // Setting a margin queues a new layout, and layout calls this method again; writing only a
  // changed value lets that settle.
  if (hint_.get_margin_start() != area.x) hint_.set_margin_start(area.x);
  if (hint_.get_margin_end() != end) hint_.set_margin_end(end);
}

void SubscriptionTitleEditor::afterClick(std::function<void()> step) {
  // Each button hides its own row: done inside its click, the toolkit is left holding the press
  // of a hidden button and the next click goes nowhere.
  Glib::signal_idle().connect_once([alive = alive_.handle(), step = std::move(step)] {
    if (alive) step();
  });
}

bool SubscriptionTitleEditor::onFieldKey(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_Escape) return false;
  if (!state_.saving()) state_.stopEditing();
  // Escape is swallowed even during a save, so it does not travel on to the window around the
  // editor.
  return true;
}

}  // namespace qv
