#pragma once
// The decisions of TV pairing that need no screen: which code a typed or scanned text holds,
// what went wrong with a link request and how that reads, how old a request is, which
// subscription goes to the TV, and the text of a TV's failed code.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/clock.h"

namespace qv {

class AppL;

// The code in a typed code or a scanned link to the account site's "/device" page; none for
// anything else. A typed code keeps its dashes, blanks and case.
std::optional<std::string> parseTvCode(std::string_view text, std::string_view accountSiteUrl);

enum class LinkTvCodeProblem { noConnection, expired, used, invalid, failed };

LinkTvCodeProblem classifyLinkTvError(const std::exception_ptr& error);
std::string_view linkTvProblemText(const AppL& texts, LinkTvCodeProblem problem);

// "Requested 5 seconds ago" up to a minute (a future time counts as now), then the relative
// time; none from a week on.
std::optional<std::string> tvLinkRequestAgeText(const AppL& texts, async::WallTime requestedAt, async::WallTime now);
// The request time of a device, when its text reads as a time.
std::optional<async::WallTime> tvLinkRequestTime(const std::optional<std::string>& requestedAt);

// Which subscription a TV link sends, and whether the user gets to pick it.
struct LinkTvSubscriptionChoice {
  std::vector<Subscription> linkable;           // in list order
  std::optional<Subscription> given;            // the route's, when it is linkable
  std::optional<std::int64_t> sentId;           // none: the approval names none
  bool showPicker = false;
};
LinkTvSubscriptionChoice chooseLinkTvSubscription(const std::vector<Subscription>& list,
                                                  std::optional<std::int64_t> givenId,
                                                  std::optional<std::int64_t> pickedId,
                                                  const std::optional<Subscription>& current);

// What a TV shows for the error code that ended its code.
std::string_view deviceCodeErrorText(const AppL& texts, const std::optional<std::string>& errorCode,
                                     const std::optional<std::string>& errorMessage);

}  // namespace qv
