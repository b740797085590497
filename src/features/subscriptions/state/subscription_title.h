#pragma once
// The name a subscription is shown by: the user's own name for it, else one made from what it is.

#include <string>

#include "features/subscriptions/state/subscription.h"
#include "shell/l10n/bilingual.h"

namespace qv {

// The trimmed note when there is one; else subscriptionTitleWithoutNote.
std::string subscriptionTitle(const Subscription& subscription, AppLanguage language);
// The title the subscription has without a note of its own: a guest link "My subscription"
// (-1) or "My subscription <n>"; one shared with the user its plan's name, else "Shared
// subscription"; else its e-mail, else "Subscription #<id>", in the language's words.
std::string subscriptionTitleWithoutNote(const Subscription& subscription, AppLanguage language);
// The note without surrounding blanks; empty when there is none.
std::string trimmedNote(const Subscription& subscription);

}  // namespace qv
