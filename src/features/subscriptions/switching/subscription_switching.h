#pragma once
// What a tile of the subscription picker does: a tap makes its subscription the one the client
// connects with and moves a running session onto it; the trailing action of a guest link's tile
// removes that link from the device, with what the device kept for it, once the user confirms.
//
//   switchToSubscription(*tile, container, subscription, [close] { close(true); });
//   confirmRemoveGuestLink(*tile, container, subscription, {.close = ..., .shown = ...});

#include <functional>

#include <gtkmm/widget.h>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// The picker that asked: how to close it, and whether it is still shown.
struct PickerHandle {
  std::function<void()> close;
  std::function<bool()> shown;
};

// The choice is made at once (stored and bound in the background) and the picker closed; a
// session that runs is then moved to the subscription (after a fresh pull of its locations, whose
// failure does not stop it), unless the subscription is the current one or has no link yet.
// Completes when the restart has run.
async::Future<void> switchToSubscription(const Gtk::Widget& context, state::ProviderContainer& container,
                                         Subscription target, std::function<void()> closePicker);

// Asks to remove the guest link; on yes, while the picker is shown, closes it and removes the
// link. A removal the keyring did not take shows an error toast and changes nothing.
async::Future<void> confirmRemoveGuestLink(const Gtk::Widget& context, state::ProviderContainer& container,
                                           Subscription subscription, PickerHandle picker);

}  // namespace qv
