#pragma once
// The browser sign-in's place on the sign-in and registration screens: the "or" divider and
// the two provider buttons, made by the browser sign-in area and bound at start-up. Each
// screen makes one entry, which keeps the screen's own two busy flags across rebuilds of its
// content; without a binding the screens show no browser sign-in.

#include <functional>
#include <memory>

#include "auth/email/email_screen_base.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}

namespace qv {

class BrowserSignInEntry {
 public:
  virtual ~BrowserSignInEntry() = default;
  // The divider and the buttons for the screen's content as it is built now.
  virtual Gtk::Widget* buildButtons(const Gtk::Widget& scope) = 0;
  // Either of this screen's browser sign-ins runs.
  virtual bool busy() const = 0;
  // `screenBusy`: the screen's busy, the session's sign-in in progress included.
  virtual void refresh(bool screenBusy) = 0;
};

// `changed` runs when a busy flag changes.
using BrowserSignInEntryFactory = std::function<std::unique_ptr<BrowserSignInEntry>(
    state::ProviderContainer& container, AuthNavigation nav, std::function<void()> changed)>;

extern const state::Provider<BrowserSignInEntryFactory> browserSignInEntryProvider;

}  // namespace qv
