#pragma once
// Tests only: the kit's dialogs and toasts as a display test meets them — the open dialog at
// rest, its buttons by name, the toast on screen — for screens tested in real windows.
// Header-only: it needs the kit, which the test executables that include it link.

#include <gtkmm/button.h>

#include <string>

#include "support/gtk_test.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv::test {

// The newest open dialog or sheet.
inline ModalRoute* topModalRoute() { return ModalRoute::openRoutes().empty() ? nullptr : ModalRoute::openRoutes().back(); }

// The content of type W of the newest dialog or sheet, once that is open, at rest and drawn;
// null when none came.
template <class W>
W* waitForModalContent() {
  W* content = nullptr;
  pumpUntil([&] {
    ModalRoute* route = topModalRoute();
    if (!route || route->closing() || route->animation().isAnimating() || route->animation().value() != 1.0) return false;
    content = findDescendant<W>(*route);
    return content && content->get_mapped();
  });
  return content;
}

// A confirmation open and at rest, so that its buttons are where a click lands.
inline bool waitForConfirmDialog() {
  return pumpUntil([] {
    ModalRoute* route = topModalRoute();
    if (!route || route->closing() || route->animation().isAnimating() || route->animation().value() != 1.0) return false;
    Gtk::Button* accept = findNamedButton(*route, "qv-confirm-accept");
    return accept && accept->get_mapped();
  });
}

// Clicks the open dialog's button ("qv-confirm-accept", "qv-confirm-cancel") and waits until it
// has gone.
inline bool answerConfirmDialog(const char* button) {
  ModalRoute* route = topModalRoute();
  Gtk::Button* b = route ? findNamedButton(*route, button) : nullptr;
  return b && clickWidget(*b) && pumpUntil([] { return topModalRoute() == nullptr; });
}

// The message of the toast on screen; empty without one.
inline std::string shownToastText() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

// Takes the toast away at once, so that it covers nothing a later click aims at.
inline void clearShownToast() {
  if (auto entry = currentToastEntry()) removeToastEntry(entry);
  resetToastsForTests();
}

}  // namespace qv::test
