// The rating of an operator's help: when the card is offered, and what its handlers do.
#include <algorithm>
#include <array>

#include "features/support/chat/support_chat_state.h"
#include "features/support/chat/support_errors.h"
#include "features/support/chat/support_texts.h"
#include "features/support/service/support_service.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"

namespace qv {

namespace {

// The service's refusals after which the conversation is no longer rated.
bool endsTheRating(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiException& e) {
    static constexpr std::array<std::string_view, 3> codes = {"already_rated", "ticket_not_resolved", "not_found"};
    const std::string_view code = text::trim(e.message());
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  } catch (...) {
    // Any other failure (a dropped connection, a timeout) leaves the rating to be asked again.
  }
  return false;
}

}  // namespace

// With nothing to rate, a check is still due while an open card or a remembered id is left to
// clear; checkPendingRating clears both, after which this turns false.
bool SupportChatState::ratingCheckDue() const {
  const bool rateable = conversation_ && conversation_->canRate;
  if (!rateable) return ratingCard_ == ChatRatingCard::open || ratingCheckedId_.has_value();
  return ratingCard_ == ChatRatingCard::hidden && !ratingCheckInFlight_ && conversation_->id != ratingSettledId_ &&
         conversation_->id != ratingCheckedId_;
}

async::Future<void> SupportChatState::checkPendingRating() {
  if (disposed_) co_return;
  if (!conversation_ || !conversation_->canRate) {
    // Forgetting the id lets the same conversation be asked again if canRate comes back, unless it
    // was settled.
    ratingCheckedId_.reset();
    if (ratingCard_ == ChatRatingCard::open) setRatingCard(ChatRatingCard::hidden);
    co_return;
  }
  const std::string id = conversation_->id;
  // These are the conditions of ratingCheckDue again, so a direct call cannot send a second
  // request for the same id.
  if (ratingCheckInFlight_ || ratingCard_ != ChatRatingCard::hidden || id == ratingSettledId_ || id == ratingCheckedId_)
    co_return;
  ratingCheckInFlight_ = true;
  // Noted before the request goes out, so a request that fails also counts as asked and is not
  // repeated at every check.
  ratingCheckedId_ = id;
  auto alive = alive_.handle();
  try {
    auto waiting = service();
    auto support = co_await waiting;
    if (!alive) co_return;
    auto asking = support->fetchPendingRating(id);
    const CsatPending due = co_await asking;
    if (!alive) co_return;
    if (!due.pending) {
      // The conversation may have changed while the answer travelled. A late answer is then
      // dropped, and the new id still differs from ratingCheckedId_, so its own check is due.
      ratingSettledId_ = id;
    } else if (conversation_ && conversation_->id == id && conversation_->canRate) {
      setRatingCard(ChatRatingCard::open);
      if (nearBottom_) scrollToEnd();
    }
  } catch (...) {
    // An unreadable answer asks again only once the conversation lost its rating and got it back.
    if (!alive) co_return;
  }
  ratingCheckInFlight_ = false;
}

// Nothing changes until the service accepts the rating. A failure passes out through the future,
// and ticketRatingFailed takes that error.
async::Future<void> SupportChatState::submitTicketRating(int rating, std::optional<std::string> comment) {
  if (!conversation_) co_return;
  const std::string id = conversation_->id;
  auto alive = alive_.handle();
  auto waiting = service();
  auto support = co_await waiting;
  auto sending = support->submitTicketRating(id, rating, std::move(comment));
  co_await sending;
  if (!alive) co_return;
  ratingSettledId_ = id;
  // A page requested before this point is then merged instead of replacing the state, so it cannot
  // bring the old canRate back.
  raiseLocalEdit();
  // Written directly because setRatingCard would notify the listeners before canRate is cleared.
  ratingCard_ = ChatRatingCard::done;
  if (conversation_) conversation_->canRate = false;
  changed();
  if (nearBottom_) scrollToEnd();
}

void SupportChatState::dismissTicketRating() {
  // A skip settles the conversation just as a sent rating does, so no later check asks about it.
  if (conversation_) ratingSettledId_ = conversation_->id;
  setRatingCard(ChatRatingCard::hidden);
}

void SupportChatState::expandTicketRating() { followToEnd(); }

void SupportChatState::ticketRatingFailed(const std::exception_ptr& error) {
  if (endsTheRating(error)) {
    if (conversation_) {
      ratingSettledId_ = conversation_->id;
      // Without canRate and with the id settled, ratingCheckDue has no reason to ask for this
      // conversation again.
      conversation_->canRate = false;
    }
    ratingCard_ = ChatRatingCard::hidden;
    changed();
    view_->showToast(supportErrorText(texts(), error), QuToastTone::neutral);
    return;
  }
  view_->showToast(std::string(supportTexts.pick(texts()).ticketRatingFailed), QuToastTone::neutral);
}

}  // namespace qv
