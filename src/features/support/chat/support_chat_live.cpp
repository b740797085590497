// The chat while it is open: the service's realtime events, the outgoing typing signal, read
// marks while the chat is seen, visibility and the application's lifecycle, scrolling, and
// the composer's draft.
#include <algorithm>
#include <set>

#include "features/support/chat/support_chat_state.h"
#include "features/support/service/support_service.h"
#include "features/support/state/support_draft.h"
#include "platform/text/text.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {

namespace {

// Works on the local status, so a message that markVisibleRead has marked no longer counts, even
// while the request to the service is still running.
bool isUnreadSupport(const SupportMessage& m) {
  return m.sender == SupportSender::support && m.status != SupportMessageStatus::read;
}

// Gives null for a missing key, a value that is not a string, or a payload that is not an object.
// The pointer leads into the JSON itself and is valid only as long as the payload lives.
const std::string* textAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// ---- realtime ------------------------------------------------------------------------------

async::Future<void> SupportChatState::subscribeRealtime() {
  auto alive = alive_.handle();
  try {
    auto reading = container_.read(realtimeClientProvider.future());
    const std::shared_ptr<RealtimeClient> client = co_await reading;
    // The state can go away during either wait, so the handle is checked after each one before
    // members are used again.
    if (!alive) co_return;
    auto starting = client->start();
    co_await starting;
    if (!alive) co_return;
    realtimeSubscription_ = client->events().listen(alive.guard([this](const RealtimeEvent& event) { onRealtimeEvent(event); }));
  } catch (...) {
    // Without live events the poll and the refetch on resume still bring new messages.
  }
}

// Sends each event to its handler by name; a name not listed here is ignored.
void SupportChatState::onRealtimeEvent(const RealtimeEvent& event) {
  if (disposed_) return;
  if (event.event == "new_message" || event.event == "message_edited") return applyRealtimeMessage(event.event, event.data);
  if (event.event == "typing") return applyTypingEvent(event.data);
  if (event.event == "messages_read") return applyMessagesRead(event.data);
  if (event.event == "ticket_status_changed") return applyTicketStatus(event.data);
}

void SupportChatState::applyRealtimeMessage(const std::string& event, const nlohmann::json& payload) {
  if (payload.is_object()) {
    // An internal message is dropped before it is parsed, so it does not cause a refetch either.
    const auto internal = payload.find("is_internal");
    if (internal != payload.end() && internal->is_boolean() && internal->get<bool>()) return;
  }
  SupportMessage message;
  try {
    message = SupportMessage::fromJson(payload);
  } catch (...) {
    // What the event could not say, the page will.
    detach(refetchChat());
    return;
  }
  const auto shown = std::find_if(messages_.begin(), messages_.end(), [&](const SupportMessage& m) { return m.id == message.id; });
  // Worked out before the list changes, because push_back may invalidate `shown`. A known id is
  // replaced in place, whichever of the two events brought it; an unknown one is appended.
  const bool isNew = shown == messages_.end();
  const bool newMessage = event == "new_message";
  // Only a new message from the other side ends the wait, and with an open conversation it must
  // belong to that ticket: while t1 is open, an answer for t2 leaves the wait running.
  const bool endsWait = newMessage && message.sender != SupportSender::user &&
                        (!conversation_ || !conversation_->isOpen || conversation_->id == message.ticketId);
  if (isNew && newMessage && message.assistant && message.assistant->answerKind == "question" && view_->routeIsCurrent()) {
    view_->afterNextFrame(alive_.handle().guard([this] { view_->focusComposer(); }));
  }
  raiseLocalEdit();
  if (isNew) {
    messages_.push_back(message);
  } else {
    *shown = message;
  }
  messagesChanged();
  if (endsWait) endAssistantWait();
  if (message.sender == SupportSender::support) {
    // An answer from support has read everything the user wrote before it.
    for (auto& m : messages_)
      if (m.sender == SupportSender::user && m.status != SupportMessageStatus::read) m.status = SupportMessageStatus::read;
    // A support message on a closed conversation opens it again and withdraws the rating. Written
    // without the assistant, it also moves the conversation to the operator.
    if (conversation_ && conversation_->id == message.ticketId && !conversation_->isOpen) {
      conversation_->isOpen = true;
      conversation_->canRate = false;
      if (!message.assistant) {
        conversation_->mode = "operator";
        assistantRoute_ = false;
      }
    }
    if (isNew && newMessage && conversation_ && conversation_->id == message.ticketId &&
        message.profile != conversation_->profile) {
      // A message without a profile clears the shown one only if neither it nor the conversation
      // is the assistant's. One with a profile is taken only if its kind fits the mode: in
      // "operator" mode an assistant profile gives true == false and the shown one stays.
      if (!message.profile) {
        if (!message.assistant && conversation_->mode != "assistant") conversation_->profile.reset();
      } else if ((message.profile->kind == SupportProfileKind::assistant) == (conversation_->mode == "assistant")) {
        conversation_->profile = message.profile;
      }
    }
  }
  if (ratingCard_ == ChatRatingCard::open) ratingCard_ = ChatRatingCard::hidden;
  changed();
  updateRefetchTimer();
  // A hidden list is not scrolled now; onChatShown does it when the chat is next seen, provided
  // the user was near the end.
  if (isNew && !chatVisible_) scrollOnShow_ = true;
  if (message.sender == SupportSender::support) {
    // The message is what the typing was about, so the indicator goes now and does not wait for
    // its timer.
    operatorTypingTimer_.cancel();
    operatorTyping_ = false;
    if (!nearBottom_) {
      ++unseenCount_;
    } else if (chatVisible_) {
      scrollToEnd();
    }
    changed();
    // Out of sight, the unread count is refreshed; in sight near the end, this one message is
    // marked read. When the user has scrolled up neither happens: unseenCount_ is set, and
    // markVisibleRead follows once the list is back near the end.
    if (!chatVisibleAndInFront()) {
      invalidateUnreadCount();
    } else if (nearBottom_) {
      detach(markTicketReadQuietly(message.ticketId, std::vector<std::string>{message.id}));
    }
  } else if (nearBottom_ && chatVisible_) {
    scrollToEnd();
  }
}

void SupportChatState::endAssistantWait() {
  ++assistantWaitEpoch_;
  assistantPending_ = false;
}

void SupportChatState::applyTypingEvent(const nlohmann::json& payload) {
  if (!payload.is_object()) return;
  const auto flag = payload.find("is_typing");
  // Only an explicit false means that typing has stopped; a missing or odd flag counts as typing.
  const bool typing = !(flag != payload.end() && flag->is_boolean() && !flag->get<bool>());
  const auto profileAt = payload.find("profile");
  std::optional<SupportProfileBrief> profile;
  if (typing && profileAt != payload.end()) profile = readSupportProfileBrief(&*profileAt);
  // A profile of null clears the conversation's profile, while a missing or unreadable one leaves
  // it alone. Both leave `profile` empty, hence the separate flag.
  const bool clear = typing && profileAt != payload.end() && profileAt->is_null();
  operatorTyping_ = typing;
  typingProfile_ = profile;
  const auto* ticket = textAt(payload, "ticket_id");
  if ((profile || clear) && conversation_ && ticket && *ticket == conversation_->id && conversation_->mode != "assistant" &&
      conversation_->profile != profile) {
    conversation_->profile = profile;
  }
  changed();
  // Each typing event starts the time afresh, and if the stop event gets lost the indicator still
  // disappears by itself.
  operatorTypingTimer_.cancel();
  if (typing) {
    operatorTypingTimer_ = async::Timer::oneShot(
        kOperatorTypingShownFor,
        [this, alive = alive_.handle()] {
          if (!alive) return;
          operatorTyping_ = false;
          changed();
        },
        clock_);
  }
}

void SupportChatState::applyMessagesRead(const nlohmann::json& payload) {
  if (!payload.is_object()) return;
  const auto reader = payload.find("reader");
  // The reader is the service's side unless it says otherwise; the user's own reads change
  // nothing here.
  if (reader != payload.end() && !(reader->is_string() && reader->get<std::string>() == "admin")) return;
  const auto listed = payload.find("message_ids");
  // No list and an empty list differ: without message_ids every message of the user is marked
  // read, with [] none is.
  std::optional<std::set<std::string>> ids;
  if (listed != payload.end() && listed->is_array()) {
    ids.emplace();
    for (const auto& id : *listed)
      if (id.is_string()) ids->insert(id.get<std::string>());
  }
  for (auto& m : messages_) {
    if (m.sender != SupportSender::user || m.status == SupportMessageStatus::read) continue;
    if (!ids || ids->contains(m.id)) m.status = SupportMessageStatus::read;
  }
  messagesChanged();
  changed();
}

void SupportChatState::applyTicketStatus(const nlohmann::json& payload) {
  const auto* status = textAt(payload, "status");
  if (!status || !conversation_) return;
  // An event that names no ticket is applied to the current conversation.
  if (const auto* ticket = textAt(payload, "ticket_id"); ticket && *ticket != conversation_->id) return;
  const bool open = *status != "resolved" && *status != "closed";
  // Taken before the mode is overwritten below. Example: in "assistant" mode the status "resolved"
  // gives open false and leftAssistant true, so the wait ends and the mode becomes "operator".
  // Rating is allowed unless already settled for this conversation, and no refetch follows because
  // it is not open.
  const bool leftAssistant = conversation_->mode == "assistant" && *status != "assistant";
  raiseLocalEdit();
  if (leftAssistant) {
    endAssistantWait();
    if (open) assistantRoute_ = false;
  }
  conversation_->status = *status;
  // "closed" is in neither branch, so a closed conversation keeps the mode it had.
  if (*status == "assistant") {
    conversation_->mode = "assistant";
  } else if (*status != "closed") {
    conversation_->mode = "operator";
  }
  conversation_->isOpen = open;
  conversation_->canRate = *status == "resolved" && ratingSettledId_ != conversation_->id;
  changed();
  updateRefetchTimer();
  if (leftAssistant && open) detach(refetchChat());
}

void SupportChatState::sendTypingSignal(const std::string& text) {
  if (!conversation_) return;
  // Typing is not signalled while the assistant has the open conversation, nor when a closed one
  // would lead to the assistant again.
  if (conversation_->mode == "assistant" && conversation_->isOpen) return;
  if (assistantRoute_ && !conversation_->isOpen) return;
  // At most one every 3 s, on the monotonic clock: a change of the wall time neither floods
  // nor silences it.
  const auto now = clock_.monotonicNow();
  if (lastTypingSentAt_ && now - *lastTypingSentAt_ < kTypingSignalEvery) return;
  lastTypingSentAt_ = now;
  // The client is read only if its provider already exists. One that is not ready yet means the
  // signal is dropped, not queued.
  if (!container_.exists(realtimeClientProvider)) return;
  const auto client = container_.read(realtimeClientProvider);
  if (!client.hasValue() || !client.value()) return;
  client.value()->sendTypingEvent({{"ticket_id", conversation_->id}, {"is_typing", !text.empty()}});
}

// ---- read marks, visibility, lifecycle -----------------------------------------------------

bool SupportChatState::chatVisibleAndInFront() const { return chatVisible_ && appVisibility().isForeground.value(); }

void SupportChatState::updateChatVisibility(bool tabActive, bool routeCurrent) {
  const bool visible = tabActive && routeCurrent;
  if (visible == chatVisible_) return;
  chatVisible_ = visible;
  changed();
  // Visibility may change back before the next frame, so both branches test it again: onChatShown
  // by itself, the hidden case through chatVisible_.
  view_->afterNextFrame(alive_.handle().guard([this, visible] {
    if (visible) return onChatShown();
    if (!chatVisible_ && std::any_of(messages_.begin(), messages_.end(), isUnreadSupport)) invalidateUnreadCount();
  }));
}

void SupportChatState::onChatShown() {
  if (disposed_ || !chatVisibleAndInFront()) return;
  if (!nearBottom_) {
    // The user is reading older messages: the list stays where it is.
    scrollOnShow_ = false;
    return;
  }
  if (scrollOnShow_) {
    scrollOnShow_ = false;
    scrollToEnd();
  }
  markVisibleRead();
}

void SupportChatState::onAppLifecycleChanged(bool resumed) {
  if (disposed_) return;
  if (resumed) {
    // Events may have been missed in the background, so the page is fetched whether or not the
    // chat is visible.
    detach(refetchChat());
    if (chatVisible_) {
      onChatShown();
    } else {
      invalidateUnreadCount();
    }
  } else {
    // Saved at once, since the delayed save might not get to run after the application leaves the
    // foreground.
    saveSupportDraftNow();
  }
}

void SupportChatState::markVisibleRead() {
  if (disposed_ || !chatVisibleAndInFront()) return;
  // Keeps the frequent calls from scrolling cheap: without a pending sync or unseen messages the
  // list is not searched.
  if (!readSyncPending_ && unseenCount_ == 0) return;
  // The tickets must be collected before the loop below marks the messages read, or none would be
  // found. Each is listed once: unread messages of t1, t1 and t2 lead to two requests.
  std::vector<std::string> tickets;
  for (const auto& m : messages_)
    if (isUnreadSupport(m) && std::find(tickets.begin(), tickets.end(), m.ticketId) == tickets.end())
      tickets.push_back(m.ticketId);
  if (tickets.empty()) {
    readSyncPending_ = false;
    if (unseenCount_ != 0) {
      unseenCount_ = 0;
      changed();
    }
    return;
  }
  unseenCount_ = 0;
  for (auto& m : messages_)
    if (isUnreadSupport(m)) m.status = SupportMessageStatus::read;
  messagesChanged();
  readSyncPending_ = false;
  changed();
  for (const auto& ticket : tickets) detach(markTicketReadQuietly(ticket, std::nullopt));
}

// The arguments are taken by value because the coroutine goes on after its caller has returned,
// and callers pass temporaries.
async::Future<void> SupportChatState::markTicketReadQuietly(std::string ticketId, std::optional<std::vector<std::string>> ids) {
  auto alive = alive_.handle();
  try {
    auto reading = service();
    auto support = co_await reading;
    auto marking = support->markTicketRead(std::move(ticketId), std::move(ids));
    co_await marking;
  } catch (...) {
    // A read mark that did not reach the service is sent again with the next pass; the badge
    // is counted afresh either way.
  }
  if (alive) invalidateUnreadCount();
}

// ---- scrolling -------------------------------------------------------------------------------

void SupportChatState::onListScrolled() {
  const auto position = view_->listPosition();
  if (!position) return;
  // Measured from the end of the list: with an extent of 1000 and an offset of 950 the distance is
  // 50.
  const bool near = position->maxExtent - position->offset < kNearBottomWithin;
  if (near != nearBottom_) {
    nearBottom_ = near;
    changed();
  }
  // Called on each scroll near the end, not just on arrival there, so messages that came in
  // meanwhile are marked too.
  if (near) markVisibleRead();
}

void SupportChatState::followToEnd() {
  // Set before the scroll, which starts only after the next frame: a message arriving in between
  // is then followed instead of counted as unseen.
  nearBottom_ = true;
  scrollToEnd();
}

void SupportChatState::scrollToEnd() {
  view_->afterNextFrame(alive_.handle().guard([this] {
    // The position is read inside the callback, so that the extent includes messages added just
    // before the call.
    const auto position = view_->listPosition();
    if (!position) return;
    if (view_->animationsDisabled()) {
      view_->jumpListTo(position->maxExtent);
    } else {
      view_->animateListTo(position->maxExtent, kScrollToEndTakes);
    }
  }));
}

// ---- the draft -------------------------------------------------------------------------------

std::string SupportChatState::supportDraftText() const {
  const std::string typed = composerText();
  // Blank text gives way to the draft of a failed send: "  " with a failed "hello" yields "hello".
  // Without one the blank text is returned as typed.
  if (!text::trim(typed).empty()) return typed;
  if (failedDraft_) return *failedDraft_;
  return typed;
}

void SupportChatState::scheduleDraftSave() {
  // Until restoreSupportDraft has finished nothing may be saved, or a still empty composer could
  // overwrite the stored draft.
  if (!draftLoaded_ || supportDraftText() == lastSavedDraft_) return;
  draftTimer_ = async::Timer::oneShot(
      kDraftSaveAfter,
      [this, alive = alive_.handle()] {
        if (alive) saveSupportDraftNow();
      },
      clock_);
}

void SupportChatState::saveSupportDraftNow() {
  draftTimer_.cancel();
  if (!draftLoaded_) return;
  // The account that typed it has signed out since: its draft is gone, not to be written back.
  if (draftEpoch_ != supportDraftEpoch()) return;
  const std::string text = supportDraftText();
  if (text == lastSavedDraft_) return;
  // Set before the save has finished, so that another call with the same text does not start a
  // second one.
  lastSavedDraft_ = text;
  detach(saveSupportDraft(container_, text));
}

async::Future<void> SupportChatState::restoreSupportDraft() {
  auto alive = alive_.handle();
  // Read before the wait: if the account changes while the draft loads, the older epoch is kept
  // and saveSupportDraftNow refuses to write.
  const auto epoch = supportDraftEpoch();
  auto loading = loadSupportDraft(container_);
  const std::string draft = co_await loading;
  if (!alive) co_return;
  draftEpoch_ = epoch;
  // Set before the composer is filled, so that a save scheduled by that change finds the text
  // equal and does nothing.
  lastSavedDraft_ = draft;
  draftLoaded_ = true;
  if (!composerText().empty() || draft.empty()) {
    // What was typed before the draft came back wins, and is saved in its place.
    scheduleDraftSave();
  } else {
    setComposerText(draft);
  }
  changed();
}

}  // namespace qv
