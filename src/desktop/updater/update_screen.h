#pragma once
// The update screen at "/update": a title bar and one of four bodies by the check's result
// (could not check, checking, up to date, or the update content with its action area).

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "desktop/updater/release/app_release.h"
#include "desktop/updater/update_widgets.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

struct UpdateScreenActions {
  std::function<void()> back;  // none: no back button
};

class UpdateScreen : public Gtk::Box {
 public:
  enum class Body { none, checkFailed, checking, upToDate, update };

  UpdateScreen(state::ProviderContainer& container, UpdateScreenActions actions = {});
  ~UpdateScreen() override;

  Body body() const { return body_; }
  // The Retry / Check again button of the status bodies; none in the others.
  UpdateButton* statusButton() const { return statusButton_; }
  UpdateActionArea* actionArea() const { return actionArea_; }
  // The "What's new" card, when the notes give anything.
  Gtk::Widget* notesCard() const { return notesCard_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  void follow(const state::AsyncValue<UpdateCheckResult>& check);
  void setBody(Gtk::Widget* widget, bool scrolls);
  Gtk::Widget* statusBody(Body body, const UpdateCheckResult* result, bool reloading);
  Gtk::Widget* updateBody(const UpdateCheckResult& result);

  state::ProviderContainer& container_;
  UpdateScreenActions actions_;
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PaletteLabel title_;
  Gtk::Box bodySlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Body body_ = Body::none;
  std::optional<UpdateCheckResult> shownResult_;
  UpdateButton* statusButton_ = nullptr;
  UpdateActionArea* actionArea_ = nullptr;
  Gtk::Widget* notesCard_ = nullptr;
  bool filled_ = false;
  async::Subscription watch_;
};

}  // namespace qv
