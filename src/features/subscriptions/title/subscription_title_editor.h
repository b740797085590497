#pragma once
// A subscription's title where it stands, with the owner's rename in place: a pencil turns the
// title into a 12-character field; saving sends the new name (or clears it) to the service and
// writes it into the loaded list, so that every screen shows it at once.
//
//   auto* title = Gtk::manage(new SubscriptionTitleEditor(container, subscription, {.size = 17, .weight = 700}));
//
// The editor follows the list: a name applied to the subscription of its id shows at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

inline constexpr int kSubscriptionNameMaxLength = 12;

// The small icon button of the editor: 36 × 32 with a 16 px icon and no padding, its tooltip its
// label; without an action it is shown disabled.
class SmallIconButton : public KitButton {
 public:
  SmallIconButton(std::string icon, std::string label, std::function<void()> action);
  const std::string& label() const { return label_; }

 protected:
  void refreshLook() override;

 private:
  std::string label_;
  IconGlyph icon_;
};

class SubscriptionTitleEditor;

// What the editor is doing: showing the title, or editing the name (and whether a save runs).
class SubscriptionTitleEditorState {
 public:
  explicit SubscriptionTitleEditorState(SubscriptionTitleEditor& editor) : editor_(editor) {}
  bool editing() const { return editing_; }
  bool saving() const { return saving_; }
  Gtk::Entry& field() { return field_; }

  void startEditing();
  void stopEditing();
  // The field's trimmed text as the new name: nothing is sent when it is the current one; else
  // the service is told, and on its yes the list takes the name and the field closes. A refusal
  // or a failure keeps the field and its text, with a failure toast. A save that ends after the
  // editor is gone still updates the list, and nothing else.
  async::Future<void> saveSubscriptionName();

 private:
  friend class SubscriptionTitleEditor;
  SubscriptionTitleEditor& editor_;
  bool editing_ = false;
  bool saving_ = false;
  Gtk::Entry field_;
};

class SubscriptionTitleEditor : public Gtk::Box {
 public:
  SubscriptionTitleEditor(state::ProviderContainer& container, Subscription subscription, PaletteTextStyle titleStyle);
  ~SubscriptionTitleEditor() override;

  const Subscription& subscription() const { return subscription_; }
  void setSubscription(Subscription subscription);
  SubscriptionTitleEditorState& editorState() { return state_; }

  // What the title shows, and the controls (null when absent, as the pencil of a subscription
  // the user does not own).
  const std::string& titleText() const { return title_.plainText(); }
  SmallIconButton* renameButton() { return rename_.get_visible() ? &rename_ : nullptr; }
  SmallIconButton& saveButton() { return save_; }
  SmallIconButton& cancelButton() { return cancel_; }
  bool showingSpinner() const { return spinner_.get_visible(); }
  // The hint over the empty field: the title the subscription would have without a name.
  const Gtk::Label& hint() const { return hint_; }
  // The last save started, for tests that must let it end before the container goes.
  const std::optional<async::Future<void>>& lastWork() const { return lastWork_; }

 private:
  friend class SubscriptionTitleEditorState;
  void render();
  void showMode();
  bool onFieldKey(GdkEventKey* event);
  void placeHint();
  void afterClick(std::function<void()> step);

  state::ProviderContainer& container_;
  Subscription subscription_;
  PaletteTextStyle titleStyle_;
  SubscriptionTitleEditorState state_{*this};

  Gtk::Box display_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Box edit_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Overlay fieldOverlay_;
  Gtk::Label hint_;
  PaletteLabel title_;
  SmallIconButton rename_;
  Gtk::Box saveSlot_{Gtk::ORIENTATION_HORIZONTAL, 0};
  SmallIconButton save_;
  Spinner spinner_;
  SmallIconButton cancel_;

  std::optional<async::Future<void>> lastWork_;
  async::Subscription listWatch_;
  async::AliveToken alive_;
};

}  // namespace qv
