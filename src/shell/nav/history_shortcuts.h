#pragma once
// Back and forward through the navigation history from the keyboard (Alt+Left, Alt+Right)
// and the mouse's back and forward buttons, around the routed content; Escape leaves a page
// pushed over the tabs when the focused widget has no use for it.

#include <memory>
#include <set>

#include <gtkmm/eventbox.h>
#include <gtkmm/window.h>

#include "platform/state/state.h"
#include "shell/nav/navigation_history.h"

namespace qv {

struct HistoryIntent {
  bool back = true;  // false: forward

  bool operator==(const HistoryIntent&) const = default;
  std::string toString() const;
};

class HistoryNavigateAction {
 public:
  explicit HistoryNavigateAction(std::shared_ptr<NavigationHistory> history) : history_(std::move(history)) {}
  void invoke(const HistoryIntent& intent);

 private:
  std::shared_ptr<NavigationHistory> history_;
};

// The intent of a key press: Alt+Left back, Alt+Right forward; none for anything else,
// another modifier held with Alt included.
std::optional<HistoryIntent> historyIntentForKey(guint keyval, GdkModifierType state);

// Escape with no modifier held (lock keys aside).
bool isPlainEscape(guint keyval, GdkModifierType state);

// The mouse's button bits as the history reads them: back 8, forward 16.
inline constexpr unsigned historyBackButtonBit = 8;
inline constexpr unsigned historyForwardButtonBit = 16;
// GDK numbers the side buttons 8 (back) and 9 (forward); 0 for every other button.
unsigned historyButtonBitsForGdkButton(guint button);

class HistoryShortcuts : public Gtk::EventBox {
 public:
  // The root hands it the container's history (navigationHistoryProvider) and the routed
  // content it wraps.
  HistoryShortcuts(std::shared_ptr<NavigationHistory> history, Gtk::Widget& content);
  ~HistoryShortcuts() override;

 private:
  void attachToplevel();
  bool onKeyPress(GdkEventKey* event);
  bool onKeyRelease(GdkEventKey* event);
  bool onKeyPressUnhandled(GdkEventKey* event);
  bool onButtonPress(GdkEventButton* event);

  std::shared_ptr<NavigationHistory> history_;
  HistoryNavigateAction action_;
  Gtk::Window* toplevel_ = nullptr;
  sigc::connection keyPress_;
  sigc::connection keyPressAfter_;
  sigc::connection keyRelease_;
  sigc::connection focusOut_;
  // Keys pressed and not yet released: another press of one is the key repeating.
  std::set<guint> held_;
  bool lastPressRepeated_ = false;
};

}  // namespace qv
