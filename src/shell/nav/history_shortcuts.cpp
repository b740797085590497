#include "shell/nav/history_shortcuts.h"

#include <giomm/simpleactiongroup.h>
#include <gtk/gtk.h>

#include "platform/async/async.h"
#include "platform/router/navigator.h"

namespace qv {

std::string HistoryIntent::toString() const { return std::string("HistoryIntent(back: ") + (back ? "true" : "false") + ")"; }

void HistoryNavigateAction::invoke(const HistoryIntent& intent) {
  if (intent.back) {
    history_->navigateBack().detach();
  } else {
    history_->navigateForward();
  }
}

std::optional<HistoryIntent> historyIntentForKey(guint keyval, GdkModifierType state) {
  // Lock keys (Caps, Num) do not count as held modifiers.
  const auto held = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  if (held != GDK_MOD1_MASK) return std::nullopt;
  if (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left) return HistoryIntent{true};
  if (keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right) return HistoryIntent{false};
  return std::nullopt;
}

bool isPlainEscape(guint keyval, GdkModifierType state) {
  return keyval == GDK_KEY_Escape && (state & gtk_accelerator_get_default_mod_mask()) == 0;
}

unsigned historyButtonBitsForGdkButton(guint button) {
  if (button == 8) return historyBackButtonBit;
  if (button == 9) return historyForwardButtonBit;
  return 0;
}

HistoryShortcuts::HistoryShortcuts(std::shared_ptr<NavigationHistory> history, Gtk::Widget& content)
    : history_(std::move(history)), action_(history_) {
  set_visible_window(false);
  set_above_child(false);
  add_events(Gdk::BUTTON_PRESS_MASK);
  add(content);
  content.show();
  signal_button_press_event().connect(async::guarded([this](GdkEventButton* e) { return onButtonPress(e); }), false);
  signal_hierarchy_changed().connect(async::guarded([this](Gtk::Widget*) { attachToplevel(); }));
  attachToplevel();
  // The pages' back arrows, below in the routed content, reach the history through this group.
  auto group = Gio::SimpleActionGroup::create();
  group->add_action(router::kNavigationBackAction, async::guarded([this] { history_->leavePage(); }));
  insert_action_group(router::kNavigationActionPrefix, group);
}

HistoryShortcuts::~HistoryShortcuts() {
  keyPress_.disconnect();
  keyPressAfter_.disconnect();
  keyRelease_.disconnect();
  focusOut_.disconnect();
}

// Keys go to the focused widget, which may be anywhere in the window: the shortcuts listen
// on the window itself, ahead of its own handling.
void HistoryShortcuts::attachToplevel() {
  auto* top = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (top != nullptr && !top->get_is_toplevel()) top = nullptr;
  if (top == toplevel_) return;
  keyPress_.disconnect();
  keyPressAfter_.disconnect();
  keyRelease_.disconnect();
  focusOut_.disconnect();
  held_.clear();
  toplevel_ = top;
  if (toplevel_ == nullptr) return;
  keyPress_ = toplevel_->signal_key_press_event().connect(
      async::guarded([this](GdkEventKey* e) { return onKeyPress(e); }), false);
  // After the window's own handling: a focused widget that takes Escape (a menu, a search
  // field) keeps it.
  keyPressAfter_ = toplevel_->signal_key_press_event().connect(
      async::guarded([this](GdkEventKey* e) { return onKeyPressUnhandled(e); }), true);
  keyRelease_ = toplevel_->signal_key_release_event().connect(
      async::guarded([this](GdkEventKey* e) { return onKeyRelease(e); }), false);
  // Releases made while another window had the focus never arrive here.
  focusOut_ = toplevel_->signal_focus_out_event().connect(async::guarded([this](GdkEventFocus*) {
    held_.clear();
    return false;
  }));
}

bool HistoryShortcuts::onKeyPress(GdkEventKey* event) {
  const bool repeat = !held_.insert(event->hardware_keycode).second;
  lastPressRepeated_ = repeat;
  if (repeat) {
    return historyIntentForKey(event->keyval, static_cast<GdkModifierType>(event->state)).has_value();
  }
  const auto intent = historyIntentForKey(event->keyval, static_cast<GdkModifierType>(event->state));
  if (!intent) return false;
  action_.invoke(*intent);
  return true;
}

bool HistoryShortcuts::onKeyPressUnhandled(GdkEventKey* event) {
  if (!isPlainEscape(event->keyval, static_cast<GdkModifierType>(event->state))) return false;
  // A held Escape leaves one page, not the whole stack.
  if (lastPressRepeated_) return true;
  history_->popPushedPage().detach();
  return true;
}

bool HistoryShortcuts::onKeyRelease(GdkEventKey* event) {
  held_.erase(event->hardware_keycode);
  return false;
}

bool HistoryShortcuts::onButtonPress(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return false;
  GdkDevice* source = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event));
  if (source != nullptr && gdk_device_get_source(source) != GDK_SOURCE_MOUSE) return false;
  const unsigned buttons = historyButtonBitsForGdkButton(event->button);
  if (buttons & historyBackButtonBit) {
    history_->navigateBack().detach();
  } else if (buttons & historyForwardButtonBit) {
    history_->navigateForward();
  }
  // The content below sees every press too.
  return false;
}

}  // namespace qv
