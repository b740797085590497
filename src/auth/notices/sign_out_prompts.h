#pragma once
// The question asked before the TV's sign-out.

#include <gtkmm/widget.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// Asks with a destructive confirmation (Cancel focused); signs out only when confirmed while
// the asking view still lives (`view` is its handle).
async::Future<void> confirmTvSignOut(const Gtk::Widget& context, state::ProviderContainer& container,
                                     async::AliveHandle view);

}  // namespace qv
