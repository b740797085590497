/*
 * Provides an empty factory by default, which stands for no binding.
 */
#include "auth/email/browser_entry.h"

namespace qv {

const state::Provider<BrowserSignInEntryFactory> browserSignInEntryProvider =
    state::provider([](state::Ref&) { return BrowserSignInEntryFactory(); });

}  // namespace qv
