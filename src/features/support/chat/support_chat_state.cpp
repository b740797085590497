/*
 * Holds the state of the support chat and changes it in answer to the user, the service and
 * timers, telling listeners through changed(). After start() loads the first page, refetches keep
 * it current, polling while the assistant owes an answer. The loading and sending coroutines take
 * a handle from alive_ before they suspend and check it before touching members again. Two
 * counters settle races: localEditGeneration_ decides whether a fetched page may replace the
 * state, and assistantWaitEpoch_ keeps a late answer from reviving a wait that has ended.
 */
#include "features/support/chat/support_chat_state.h"

#include <algorithm>

#include "features/support/chat/support_errors.h"
#include "features/support/chat/support_texts.h"
#include "features/support/service/support_service.h"
#include "features/support/state/support_draft.h"
#include "features/support/state/support_state.h"
#include "platform/async/microtask.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/lifecycle/resume_refresh.h"
#include "ui/kit/haptics.h"

namespace qv {

namespace {

// Pages and events hold the service's internal notes too; the user never sees them.
std::vector<SupportMessage> shownOf(std::vector<SupportMessage> messages) {
  std::erase_if(messages, [](const SupportMessage& m) { return m.isInternal; });
  return messages;
}

ApiTime apiTimeOf(async::WallTime at) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(at);
}

}  // namespace

// A null view is replaced by the headless one, so the methods here use view_ without testing it.
SupportChatState::SupportChatState(state::ProviderContainer& container, std::shared_ptr<SupportChatView> view)
    : container_(container),
      view_(view ? std::move(view) : headlessChatView()),
      clock_(async::currentClock()),
      composer_(async::GObjectRef<GtkTextBuffer>::adopt(gtk_text_buffer_new(nullptr))) {}

SupportChatState::~SupportChatState() {
  // What was typed since the last save goes to the store before the state goes.
  saveSupportDraftNow();
  // From here changed() does nothing, and the handles held by suspended coroutines and callbacks
  // turn false, so whatever wakes later leaves without touching the members.
  disposed_ = true;
  alive_.invalidate();
  foreground_.cancel();
  if (removeResumeGuard_) removeResumeGuard_();
  operatorTypingTimer_.cancel();
  noticeTimer_.cancel();
  refetchTimer_.cancel();
  draftTimer_.cancel();
  realtimeSubscription_.cancel();
  // The text buffer is reference counted and may outlive this object; its handler would then be
  // called with a pointer to a destroyed state.
  if (composerChanged_) g_signal_handler_disconnect(composer_.get(), composerChanged_);
}

// A second call does nothing, so the listeners, the resume guard and the signal handler are
// registered once.
void SupportChatState::start() {
  if (started_) return;
  started_ = true;
  foreground_ = appVisibility().isForeground.listen([this](bool inFront) { onAppLifecycleChanged(inFront); });
  removeResumeGuard_ = container_.read(resumeRefreshGuardsProvider)->add([alive = alive_.handle(), this] {
    return alive && chatVisibleAndInFront();
  });
  composerChanged_ = g_signal_connect(composer_.get(), "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer self) {
                                        async::guarded([self] { static_cast<SupportChatState*>(self)->scheduleDraftSave(); })();
                                      }),
                                      this);
  // The three jobs are detached and do not wait for one another, so none may count on another
  // having finished.
  detach(restoreSupportDraft());
  detach(subscribeRealtime());
  detach(loadFirstPage());
}

async::Subscription SupportChatState::onChanged(std::function<void()> listener) {
  // Functions cannot be compared, so the shared pointer serves as the identity by which a
  // subscription finds its own entry. The same function added twice gives two independent entries.
  auto held = std::make_shared<std::function<void()>>(std::move(listener));
  listeners_.push_back(held);
  return async::Subscription([alive = alive_.handle(), this, held] {
    if (alive) std::erase(listeners_, held);
  });
}

void SupportChatState::changed() {
  if (disposed_) return;
  // A listener may add or cancel a subscription during the call, which would invalidate an
  // iteration over listeners_ itself. One cancelled in the middle of a round is still called in
  // that round.
  const auto listeners = listeners_;
  for (const auto& listener : listeners) async::guarded(*listener)();
}

const AppL& SupportChatState::texts() const { return view_->texts(); }

async::Future<std::shared_ptr<SupportService>> SupportChatState::service() {
  return container_.read(supportServiceProvider.future());
}

void SupportChatState::detach(async::Future<void> work) { work.detach(); }

// The pointer leads into messages_ and is good only until the list changes, so callers look the
// message up again after a co_await. An unknown id gives null.
SupportMessage* SupportChatState::findMessage(const std::string& id) {
  const auto it = std::find_if(messages_.begin(), messages_.end(), [&](const SupportMessage& m) { return m.id == id; });
  return it == messages_.end() ? nullptr : &*it;
}

std::string SupportChatState::composerText() const {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(composer_.get(), &start, &end);
  // GTK returns a newly allocated string, which is copied and then freed here.
  gchar* text = gtk_text_buffer_get_text(composer_.get(), &start, &end, TRUE);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void SupportChatState::setComposerText(const std::string& text) {
  // Once start() has connected the handler, changing the text this way also schedules a draft
  // save, as typing does.
  gtk_text_buffer_set_text(composer_.get(), text.data(), static_cast<gint>(text.size()));
}

// Each id is kept once and in the order of dismissal; sendSupportMessage takes its share from the
// front.
void SupportChatState::addDismissedSuggestion(const std::string& articleId) {
  if (std::find(dismissedSuggestionIds_.begin(), dismissedSuggestionIds_.end(), articleId) == dismissedSuggestionIds_.end())
    dismissedSuggestionIds_.push_back(articleId);
}

// Listeners hear only of a real change. Code that must alter other fields in the same step writes
// ratingCard_ itself and calls changed() afterwards.
void SupportChatState::setRatingCard(ChatRatingCard card) {
  if (ratingCard_ == card) return;
  ratingCard_ = card;
  changed();
}

void SupportChatState::setStepsFailedAnswerId(std::optional<std::string> id) {
  stepsFailedAnswerId_ = std::move(id);
  changed();
}

void SupportChatState::setCollectingDiagnostics(bool collecting) {
  collectingDiagnostics_ = collecting;
  changed();
}

void SupportChatState::invalidateUnreadCount() { container_.invalidate(supportUnreadCountProvider); }

// ---- pages ---------------------------------------------------------------------------------

void SupportChatState::applyChatPage(const ChatResponse& page, ChatMergeMode mode) {
  const auto shown = shownOf(page.messages);
  loadError_ = nullptr;
  if (mode == ChatMergeMode::replace) {
    messages_ = *mergeChatMessages(messages_, shown, ChatMergeMode::replace);
    messagesChanged();
    conversation_ = page.conversation;
    hasMore_ = page.hasMore;
    avgResponseSeconds_ = page.avgResponseSeconds;
    operatorWaitSeconds_ = page.operatorWaitSeconds;
    assistantRoute_ = page.route == "assistant";
    assistantPending_ = page.assistantPending;
  } else if (auto merged = mergeChatMessages(messages_, shown, ChatMergeMode::merge)) {
    // An empty result leaves messages_ alone. changed() still runs below, since loadError_ has
    // been cleared.
    messages_ = std::move(*merged);
    messagesChanged();
  }
  changed();
}

async::Future<void> SupportChatState::loadFirstPage() {
  auto alive = alive_.handle();
  loading_ = true;
  loadError_ = nullptr;
  changed();
  std::optional<ChatResponse> page;
  std::exception_ptr failure;
  try {
    auto reading = service();
    auto support = co_await reading;
    auto fetching = support->fetchChatPage();
    page = co_await fetching;
  } catch (...) {
    // The error is kept so that the alive check below comes before either outcome touches a
    // member.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    loading_ = false;
    loadError_ = failure;
    changed();
    co_return;
  }
  applyChatPage(*page, ChatMergeMode::replace);
  // Must follow applyChatPage, which sets the assistantPending_ that the timer depends on.
  updateRefetchTimer();
  loading_ = false;
  changed();
  markVisibleRead();
}

async::Future<void> SupportChatState::refetchChat(bool repeat) {
  auto alive = alive_.handle();
  // Taken before the request, to be compared when the page arrives. If it was 7 and a send made it
  // 8 meanwhile, the page is merged, and with repeat set one more refetch follows. That one passes
  // false, so the chain ends there.
  const auto generation = localEditGeneration_;
  std::optional<ChatResponse> page;
  try {
    auto reading = service();
    auto support = co_await reading;
    auto fetching = support->fetchChatPage();
    page = co_await fetching;
  } catch (...) {
    // A refetch that fails changes nothing the user sees; the next one tries again.
  }
  if (!alive || !page) co_return;
  const bool untouched = generation == localEditGeneration_;
  if (untouched) {
    applyChatPage(*page, ChatMergeMode::replace);
    updateRefetchTimer();
  } else {
    applyChatPage(*page, ChatMergeMode::merge);
  }
  if (!chatVisible_) scrollOnShow_ = true;
  // A local change raced with this page: once more, for what it did not hold yet.
  if (!untouched && repeat) detach(refetchChat(false));
}

// Polling lasts as long as assistantPending_ is set. Call this after each change of that flag: it
// cancels the timer or starts one.
void SupportChatState::updateRefetchTimer() {
  if (!assistantPending_) {
    refetchTimer_.cancel();
    return;
  }
  // A timer that is already running is kept, so repeated calls do not push the next poll back.
  if (refetchTimer_.isActive()) return;
  refetchTimer_ = async::Timer::oneShot(
      kAssistantPollEvery,
      [this, alive = alive_.handle()] {
        if (!alive) return;
        async::spawn([this, alive]() -> async::Future<void> {
          auto polling = refetchChat();
          co_await polling;
          // A refetch that failed or was merged has not started the timer, so it is started here;
          // after a replacing page this finds it active or no longer needed.
          if (alive) updateRefetchTimer();
        });
      },
      clock_);
}

async::Future<void> SupportChatState::loadOlderMessages() {
  if (loadingOlder_ || messages_.empty()) co_return;
  auto alive = alive_.handle();
  loadingOlder_ = true;
  changed();
  // The oldest message held marks where the earlier page ends, which is why an empty list returns
  // above.
  const std::string before = messages_.front().id;
  std::optional<ChatResponse> page;
  std::exception_ptr failure;
  try {
    auto reading = service();
    auto support = co_await reading;
    auto fetching = support->fetchChatPage(before);
    page = co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (page) {
    // Read before the insertion, because the old extent is needed to work out how far the list has
    // grown.
    const auto position = view_->listPosition();
    auto older = shownOf(page->messages);
    messages_.insert(messages_.begin(), older.begin(), older.end());
    messagesChanged();
    hasMore_ = page->hasMore;
    changed();
    // The messages on screen stay where they were: the list grew above them.
    if (position) {
      // The new extent is read after the next frame. With offset 120 and an extent that grew from
      // 1000 to 1600, the list jumps to 120 + 1600 - 1000 = 720, where the same messages stand.
      view_->afterNextFrame(alive.guard([this, position] {
        if (const auto now = view_->listPosition()) view_->jumpListTo(position->offset + now->maxExtent - position->maxExtent);
      }));
    }
  } else {
    reportSupportError(failure);
  }
  loadingOlder_ = false;
  changed();
}

// ---- sending -------------------------------------------------------------------------------

async::Future<void> SupportChatState::sendSupportMessage(std::optional<std::string> given, bool useComposerAttachments,
                                                         std::optional<std::vector<SupportAttachment>> attachments) {
  // One message at a time: a call during a send, an upload or the assistant's turn does nothing
  // and leaves the composer as it is.
  if (sending_ || uploading() || assistantPending_) co_return;
  auto alive = alive_.handle();
  const bool fromComposer = !given.has_value();
  const std::string typed = given ? *given : composerText();
  // Cut at a character, never inside one: 5000 UTF-16 units at most.
  const std::string body(text::cutToUtf16(text::trim(typed), kMaxMessageUnits));
  // An explicit list, even an empty one, takes precedence over the composer's attachments.
  std::vector<PendingAttachment> carried;
  if (attachments) {
    for (const auto& a : *attachments) carried.push_back({a, std::nullopt});
  } else if (useComposerAttachments) {
    carried = pendingAttachments_;
  }
  std::vector<std::string> ids;
  for (const auto& p : carried) ids.push_back(p.attachment.id);
  if (body.empty() && ids.empty()) co_return;

  // If the epoch is 3 now and callOperator makes it 4 before the reply, the reply's
  // assistantPending is ignored and the wait stays ended.
  const auto waitEpoch = assistantWaitEpoch_;
  std::vector<std::string> dismissed;
  // Dismissed suggestions go along only when no conversation is open, and at most
  // kMaxDismissedSent of them.
  if (!conversation_ || !conversation_->isOpen) {
    const auto count = std::min(dismissedSuggestionIds_.size(), kMaxDismissedSent);
    dismissed.assign(dismissedSuggestionIds_.begin(), dismissedSuggestionIds_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  const auto now = clock_.now();
  SupportMessage optimistic;
  // The temporary id is how this message is found again after the request, when its place in the
  // list may have changed.
  optimistic.id = "temp-" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
  optimistic.ticketId = conversation_ ? conversation_->id : optimistic.id;
  if (!body.empty()) optimistic.content = body;
  optimistic.sender = SupportSender::user;
  optimistic.timestamp = apiTimeOf(now);
  optimistic.status = SupportMessageStatus::sending;
  for (const auto& p : carried) optimistic.attachments.push_back(p.attachment);
  const std::string tempId = optimistic.id;

  nearBottom_ = true;
  unseenCount_ = 0;
  ratingCard_ = ChatRatingCard::hidden;
  // A page requested before this moment may not replace the list that now holds the unsent
  // message.
  raiseLocalEdit();
  messages_.push_back(optimistic);
  messagesChanged();
  if (!attachments && useComposerAttachments) pendingAttachments_.clear();
  sending_ = true;
  changed();
  if (fromComposer) {
    failedDraft_.reset();
    setComposerText("");
    // Saved at once, after the composer is emptied, so that the stored draft does not wait for the
    // scheduled save.
    saveSupportDraftNow();
  }
  scrollToEnd();

  std::optional<ChatSendResult> result;
  std::exception_ptr failure;
  try {
    auto reading = service();
    auto support = co_await reading;
    auto posting = support->sendChatMessage(ids, body.empty() ? std::nullopt : std::optional<std::string>(body), dismissed);
    result = co_await posting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;

  if (result) {
    // Raised a second time for pages requested while the message was on its way, which may lack
    // the stored result.
    raiseLocalEdit();
    const auto at = std::find_if(messages_.begin(), messages_.end(), [&](const SupportMessage& m) { return m.id == tempId; });
    if (findMessage(result->message.id)) {
      // A realtime event brought the stored message first.
      if (at != messages_.end()) messages_.erase(at);
    } else if (at != messages_.end()) {
      *at = result->message;
    } else {
      // The temporary entry is gone, for instance after a page replaced the list, so the stored
      // message is added at the end.
      messages_.push_back(result->message);
    }
    if (result->handoffMessage && !findMessage(result->handoffMessage->id)) {
      // The hand-over message belongs directly after the message that caused it, not at the end,
      // where newer ones may already stand.
      const auto answer = std::find_if(messages_.begin(), messages_.end(),
                                       [&](const SupportMessage& m) { return m.id == result->message.id; });
      messages_.insert(answer == messages_.end() ? messages_.end() : answer + 1, *result->handoffMessage);
    }
    messagesChanged();
    conversation_ = result->conversation;
    assistantRoute_ = result->route == "assistant";
    // A hand-over or an event that ended the wait meanwhile is not undone by this late answer.
    assistantPending_ = waitEpoch == assistantWaitEpoch_ ? result->assistantPending : false;
    changed();
    updateRefetchTimer();
    if (!dismissed.empty()) dismissedSuggestionIds_.clear();
    scrollToEnd();
    // A retry passes its text in and so does not reset failedDraft_ at the start. Once the same
    // text is delivered, the kept draft is dropped here.
    if (failedDraft_ && *failedDraft_ == body) {
      failedDraft_.reset();
      saveSupportDraftNow();
    }
  } else if (isSupportRefusal(failure, 409, "assistant_busy")) {
    handleAssistantBusy(tempId, carried, body, waitEpoch);
  } else {
    // Looked up again because the list may have changed during the request; if the entry is gone,
    // only the report below remains.
    if (auto* failed = findMessage(tempId)) {
      failed->status = SupportMessageStatus::error;
      failed->errorMessage = supportErrorText(texts(), failure);
      messagesChanged();
    }
    changed();
    // Only text taken from the composer becomes the failed draft; a message given by a caller
    // leaves the earlier one in place.
    if (fromComposer && !body.empty()) {
      failedDraft_ = body;
      saveSupportDraftNow();
    }
    reportSupportError(failure);
  }
  sending_ = false;
  changed();
}

// Takes back a message refused because the assistant is still answering. Its text and attachments
// return to the composer if they all fit; otherwise it stays in the list as failed.
void SupportChatState::handleAssistantBusy(const std::string& optimisticId, const std::vector<PendingAttachment>& sent,
                                           const std::string& text, std::uint64_t waitEpoch) {
  std::vector<PendingAttachment> leftovers;
  // Attachments already waiting in the composer are not added twice. If a and b were sent and b
  // and c are waiting, only a is left over, and the total to fit is 3.
  for (const auto& p : sent) {
    const bool pending = std::any_of(pendingAttachments_.begin(), pendingAttachments_.end(),
                                     [&](const PendingAttachment& q) { return q.attachment.id == p.attachment.id; });
    if (!pending) leftovers.push_back(p);
  }
  const bool fits = pendingAttachments_.size() + leftovers.size() <= kMaxPendingAttachments;
  raiseLocalEdit();
  const auto at = std::find_if(messages_.begin(), messages_.end(), [&](const SupportMessage& m) { return m.id == optimisticId; });
  if (!fits) {
    // It cannot go back into the composer whole: it stays, to be sent again later.
    if (at != messages_.end()) {
      at->status = SupportMessageStatus::error;
      at->errorMessage = std::string(supportTexts.pick(texts()).assistantBusy);
    }
  } else {
    if (at != messages_.end()) messages_.erase(at);
    pendingAttachments_.insert(pendingAttachments_.end(), leftovers.begin(), leftovers.end());
  }
  messagesChanged();
  // The refusal shows that an answer is being written, so the wait begins here too, unless it
  // ended while the request was travelling.
  if (waitEpoch == assistantWaitEpoch_) assistantPending_ = true;
  if (fits && !text.empty()) {
    // What was typed since the send is kept below the returned text: "A" sent and "B" typed become
    // "A", a line break and "B".
    const std::string meanwhile(text::trim(composerText()));
    setComposerText(meanwhile.empty() ? text : text + "\n" + meanwhile);
  }
  changed();
  updateRefetchTimer();
  view_->showToast(std::string(supportTexts.pick(texts()).assistantBusy), QuToastTone::neutral);
}

async::Future<void> SupportChatState::retryFailedMessage(const std::string& messageId) {
  // The same conditions as in sendSupportMessage, tested before the failed message is removed; a
  // send that returned early would otherwise lose it.
  if (sending_ || uploading() || assistantPending_) co_return;
  const auto* failed = findMessage(messageId);
  if (!failed || failed->status != SupportMessageStatus::error) co_return;
  // Copied before the erase, since failed points into the list that is about to change.
  const std::string content = failed->content.value_or("");
  const std::vector<SupportAttachment> attachments = failed->attachments;
  std::erase_if(messages_, [&](const SupportMessage& m) { return m.id == messageId; });
  messagesChanged();
  changed();
  // Even an empty content counts as given text, so the retry leaves the composer and its
  // attachments untouched.
  auto sending = sendSupportMessage(content, false, attachments);
  co_await sending;
}

// ---- the operator and ratings --------------------------------------------------------------

async::Future<void> SupportChatState::callOperator() {
  if (callingOperator_) co_return;
  auto alive = alive_.handle();
  callingOperator_ = true;
  changed();
  std::optional<ChatSendResult> result;
  std::exception_ptr failure;
  try {
    auto reading = service();
    auto support = co_await reading;
    auto handing = support->requestHandoff();
    result = co_await handing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (result) {
    raiseLocalEdit();
    // Ends the current wait: a send or refusal still on its way with the older epoch cannot switch
    // assistantPending_ on again.
    ++assistantWaitEpoch_;
    assistantPending_ = false;
    nearBottom_ = true;
    // Either message may already be in the list, for example through a refetch, so each is added
    // only if its id is new.
    if (!findMessage(result->message.id)) messages_.push_back(result->message);
    if (result->handoffMessage && !findMessage(result->handoffMessage->id)) messages_.push_back(*result->handoffMessage);
    messagesChanged();
    conversation_ = result->conversation;
    assistantRoute_ = result->route == "assistant";
    stepsFailedAnswerId_.reset();
    changed();
    updateRefetchTimer();
    confirmHaptic();
    scrollToEnd();
  } else if (isSupportRefusal(failure, 409, "not_in_assistant")) {
    // The conversation left the assistant already: the page says where it is now.
    detach(refetchChat());
  } else if (isSupportRefusal(failure, 403, "support_banned")) {
    reportSupportError(failure);
  } else {
    failureHaptic();
    view_->showToast(std::string(supportTexts.pick(texts()).callOperatorFailed), QuToastTone::neutral);
  }
  // Reached after success and after each kind of refusal, so the action becomes available again in
  // every case while the state lives.
  callingOperator_ = false;
  changed();
}

// The rating is shown at once and withdrawn if the service refuses it. An answer that is already
// rated, or that cannot be rated, is left alone.
async::Future<void> SupportChatState::rateAssistantAnswer(const std::string& messageId, const std::string& rating) {
  auto* answer = findMessage(messageId);
  if (!answer || !answer->assistant || !answer->assistant->canRate || answer->assistant->rating) co_return;
  auto alive = alive_.handle();
  tapHaptic();
  answer->assistant->rating = rating;
  // A page fetched before the tap would not know the rating and must not replace the list.
  raiseLocalEdit();
  messagesChanged();
  changed();
  std::exception_ptr failure;
  try {
    auto reading = service();
    auto support = co_await reading;
    auto rating_ = support->rateChatMessage(messageId, rating);
    co_await rating_;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || !failure) co_return;
  // The earlier pointer may no longer be valid, as the list can change during the request.
  answer = findMessage(messageId);
  if (!answer || !answer->assistant) co_return;
  answer->assistant->rating.reset();
  if (isSupportRefusal(failure, 404, "nothing_to_rate")) {
    // There is nothing to rate on the service's side, so the choice is withdrawn without a toast.
    // After other failures canRate stays and the user may try again.
    answer->assistant->canRate = false;
  } else {
    view_->showToast(std::string(supportTexts.pick(texts()).ratingFailed), QuToastTone::neutral);
  }
  messagesChanged();
  changed();
}

}  // namespace qv
