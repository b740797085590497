#pragma once
// The support composer's draft: one text for the whole application (not per conversation),
// kept in the settings store so that an unsent message survives a restart. A blank draft is
// no draft: its key is removed. Failures of the store never reach the user.
//
//   auto loading = loadSupportDraft(container);      // "" when there is none
//   auto saving = saveSupportDraft(container, text);
//   auto clearing = clearSupportDraft(container);    // the sign-out wipe's step

#include <cstdint>
#include <string>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// The stored draft, "" when absent or on any failure.
async::Future<std::string> loadSupportDraft(state::ProviderContainer& container);
// A text that is blank after trimming removes the key; any other is stored as it is.
async::Future<void> saveSupportDraft(state::ProviderContainer& container, std::string text);
// Removes the draft, and marks every chat state of the run as past it: a chat that was open
// when the account signed out does not write its old draft back when it closes.
async::Future<void> clearSupportDraft(state::ProviderContainer& container);

// Raised by every clear; a chat state saves only while it is still the one it read at start.
std::uint64_t supportDraftEpoch();

}  // namespace qv
