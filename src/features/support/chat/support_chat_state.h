#pragma once
// The support chat's state and controller: the messages and the conversation, the newest page
// and the older ones, refetches merged with what happened locally meanwhile, the 45 s poll while
// the assistant answers, optimistic sends, the hand-over to an operator, ratings of answers,
// the service's realtime events, the outgoing typing signal, read marks while the chat is
// really seen, the composer's draft across restarts, attachments, the inline notice and the
// restricted state. The support tab's screen owns one for as long as it lives, binds its views
// to the fields and calls the operations; the state talks to the service only through
// SupportService and the realtime client.
//
//   auto chat = std::make_unique<SupportChatState>(container, view);
//   chat->start();                                     // lifecycle, draft, realtime, first page
//   auto changes = chat->onChanged([&] { rebuild(); });
//   chat->setComposerText("Hello");                    // or typed into a view of composer()
//   chat->sendSupportMessage();
//
// Everything runs on the main loop. Every flow checks after each wait that the state still
// lives and stops quietly when it does not.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "features/support/attachments/attachment_sources.h"
#include "features/support/chat/chat_merge.h"
#include "features/support/chat/support_chat_view.h"
#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/launch.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "service/models/support/chat_records.h"
#include "service/realtime/realtime_client.h"

namespace qv {

class SupportService;

// A file uploaded for the next message: as the service stored it, and the local file it came
// from (for the image preview; none for the attachments of a message sent again).
struct PendingAttachment {
  SupportAttachment attachment;
  std::optional<std::string> localPath;
  bool operator==(const PendingAttachment&) const = default;
};

// The ticket rating card's state (its views and the rating check come with the support tab).
enum class ChatRatingCard { hidden, open, done };

inline constexpr auto kAssistantPollEvery = std::chrono::seconds(45);
inline constexpr auto kOperatorTypingShownFor = std::chrono::seconds(5);
inline constexpr auto kTypingSignalEvery = std::chrono::seconds(3);
inline constexpr auto kDraftSaveAfter = std::chrono::milliseconds(500);
inline constexpr auto kSupportNoticeShownFor = std::chrono::seconds(8);
inline constexpr auto kScrollToEndTakes = std::chrono::milliseconds(200);
inline constexpr double kNearBottomWithin = 90.0;
inline constexpr std::size_t kMaxMessageUnits = 5000;
inline constexpr std::size_t kMaxDismissedSent = 20;

class SupportChatState {
 public:
  explicit SupportChatState(state::ProviderContainer& container, std::shared_ptr<SupportChatView> view = nullptr);
  ~SupportChatState();
  SupportChatState(const SupportChatState&) = delete;
  SupportChatState& operator=(const SupportChatState&) = delete;

  // The start steps, once: the lifecycle observer, the resume guard, the draft, the realtime
  // events and the first page (the last three without waiting for each other).
  void start();
  // Called after every change of the fields, once per change.
  async::Subscription onChanged(std::function<void()> listener);

  // ---- the chat (the conversation, its pages, the service's state) ----
  const std::vector<SupportMessage>& messages() const { return messages_; }
  const std::optional<ChatConversation>& conversation() const { return conversation_; }
  bool hasMore() const { return hasMore_; }
  std::optional<std::int64_t> avgResponseSeconds() const { return avgResponseSeconds_; }
  std::optional<std::int64_t> operatorWaitSeconds() const { return operatorWaitSeconds_; }
  bool assistantRoute() const { return assistantRoute_; }
  bool assistantPending() const { return assistantPending_; }
  bool loading() const { return loading_; }
  const std::exception_ptr& loadError() const { return loadError_; }
  bool loadingOlder() const { return loadingOlder_; }
  bool sending() const { return sending_; }
  bool callingOperator() const { return callingOperator_; }
  std::uint64_t localEditGeneration() const { return localEditGeneration_; }
  std::uint64_t assistantWaitEpoch() const { return assistantWaitEpoch_; }
  bool polling() const { return refetchTimer_.isActive(); }
  bool listeningToRealtime() const { return realtimeSubscription_.isActive(); }
  bool operatorTyping() const { return operatorTyping_; }
  const std::optional<SupportProfileBrief>& typingProfile() const { return typingProfile_; }
  bool chatVisible() const { return chatVisible_; }
  bool nearBottom() const { return nearBottom_; }
  bool scrollOnShow() const { return scrollOnShow_; }
  int unseenCount() const { return unseenCount_; }
  bool readSyncPending() const { return readSyncPending_; }
  // Knowledge-base articles the user read in the sheet opened from the chat, in that order.
  const std::vector<std::string>& dismissedSuggestionIds() const { return dismissedSuggestionIds_; }
  void addDismissedSuggestion(const std::string& articleId);
  ChatRatingCard ratingCard() const { return ratingCard_; }
  void setRatingCard(ChatRatingCard card);
  // The conversation whose ticket rating is settled (rated or dismissed).
  const std::optional<std::string>& ratingSettledId() const { return ratingSettledId_; }
  void setRatingSettledId(std::optional<std::string> id) { ratingSettledId_ = std::move(id); }
  // The conversation whose pending rating was asked for last, and whether that check runs.
  const std::optional<std::string>& ratingCheckedId() const { return ratingCheckedId_; }
  bool ratingCheckInFlight() const { return ratingCheckInFlight_; }
  // Whether the rating card's state may be stale, so that the pending-rating check is due.
  bool ratingCheckDue() const;
  // The assistant answer whose "What didn't help?" panel is open.
  const std::optional<std::string>& stepsFailedAnswerId() const { return stepsFailedAnswerId_; }
  void setStepsFailedAnswerId(std::optional<std::string> id);

  // ---- the composer ----
  // The text buffer the composer's field shows and edits (the draft lives in it).
  GtkTextBuffer* composer() const { return composer_.get(); }
  std::string composerText() const;
  void setComposerText(const std::string& text);
  const std::optional<std::string>& failedDraft() const { return failedDraft_; }
  bool draftLoaded() const { return draftLoaded_; }
  const std::string& lastSavedDraft() const { return lastSavedDraft_; }
  // The text the draft holds: the composer's when it is not blank, else the text of the last
  // failed send, else the composer's.
  std::string supportDraftText() const;

  // ---- attachments ----
  const std::vector<PendingAttachment>& pendingAttachments() const { return pendingAttachments_; }
  void removePendingAttachment(const std::string& attachmentId);
  // While any upload runs.
  bool uploading() const { return uploadsInFlight_ > 0; }
  int uploadsInFlight() const { return uploadsInFlight_; }
  // 0 to 1 over the uploads that run, none while none runs.
  std::optional<double> uploadProgress() const;
  bool collectingDiagnostics() const { return collectingDiagnostics_; }
  void setCollectingDiagnostics(bool collecting);
  // Counts as one more upload in flight until the returned hold is dropped: a road of several
  // uploads (a refused file sent again smaller) keeps Send and a second attach off in between.
  std::shared_ptr<void> holdUploading();
  state::ProviderContainer& container() const { return container_; }
  // Gives the composer's field the keyboard focus.
  void focusComposer() { view_->focusComposer(); }
  // The texts of the chat screen's language.
  const AppL& screenTexts() const { return texts(); }
  // False once the chat (and the screen that owns it) is gone.
  async::AliveHandle aliveHandle() const { return alive_.handle(); }

  // ---- failures shown ----
  const std::optional<std::string>& notice() const { return notice_; }
  bool restricted() const { return restricted_; }

  // ---- operations ----
  // The composer's text (trimmed, at most 5000 UTF-16 units) and its attachments, or a given
  // text; a list of attachments is sent in place of the composer's.
  async::Future<void> sendSupportMessage(std::optional<std::string> text = std::nullopt, bool useComposerAttachments = true,
                                         std::optional<std::vector<SupportAttachment>> attachments = std::nullopt);
  // A failed message sent again: it leaves the list and goes out as a new send.
  async::Future<void> retryFailedMessage(const std::string& messageId);
  async::Future<void> callOperator();
  async::Future<void> rateAssistantAnswer(const std::string& messageId, const std::string& rating);
  // Asks the service once per conversation whether its resolved ticket waits for a rating.
  async::Future<void> checkPendingRating();
  // The ticket rating card's handlers: submit fails with the request's error.
  async::Future<void> submitTicketRating(int rating, std::optional<std::string> comment);
  void dismissTicketRating();
  void expandTicketRating();
  void ticketRatingFailed(const std::exception_ptr& error);
  async::Future<void> loadFirstPage();
  async::Future<void> loadOlderMessages();
  async::Future<void> refetchChat(bool repeat = true);
  // Called with the composer's text on every change of it.
  void sendTypingSignal(const std::string& text);
  void markVisibleRead();
  void scrollToEnd();
  // The list counts as near its end again and goes there (the new-messages pill, the card
  // that grows).
  void followToEnd();
  // The list moved: whether it is near its end.
  void onListScrolled();
  // The tab is active / the chat's route is the current one (the screen calls it whenever its
  // dependencies change).
  void updateChatVisibility(bool tabActive, bool routeCurrent);
  bool chatVisibleAndInFront() const;

  async::Future<void> attachFromPicker();
  async::Future<void> attachFromClipboard();
  async::Future<void> uploadAttachment(PickedFile file);

  // A failed request shown as a toast (or, with `inline`, as the notice), or the restricted
  // state for 403 "support_banned". `mapText` rewrites the text before it is shown.
  void reportSupportError(const std::exception_ptr& error, bool inlineTarget = false,
                          const std::function<std::string(const std::string&)>& mapText = nullptr);
  void showSupportNotice(const std::string& text);
  void hideSupportNotice();

  // ---- the draft ----
  void scheduleDraftSave();
  void saveSupportDraftNow();

  // The realtime event handler (the stream delivers to it).
  void onRealtimeEvent(const RealtimeEvent& event);

 private:
  struct Work;

  void changed();
  const AppL& texts() const;
  async::Future<std::shared_ptr<SupportService>> service();
  void applyChatPage(const ChatResponse& page, ChatMergeMode mode);
  void updateRefetchTimer();
  void messagesChanged() { readSyncPending_ = true; }
  void raiseLocalEdit() { ++localEditGeneration_; }
  void endAssistantWait();
  SupportMessage* findMessage(const std::string& id);
  void handleAssistantBusy(const std::string& optimisticId, const std::vector<PendingAttachment>& sent,
                           const std::string& text, std::uint64_t waitEpoch);
  void onChatShown();
  void onAppLifecycleChanged(bool resumed);
  void invalidateUnreadCount();
  async::Future<void> subscribeRealtime();
  async::Future<void> restoreSupportDraft();
  async::Future<void> markTicketReadQuietly(std::string ticketId, std::optional<std::vector<std::string>> ids);
  void applyRealtimeMessage(const std::string& event, const nlohmann::json& payload);
  void applyTypingEvent(const nlohmann::json& payload);
  void applyMessagesRead(const nlohmann::json& payload);
  void applyTicketStatus(const nlohmann::json& payload);
  void attachPicked(const PickResult& result);
  // Detached work that still reports a program error.
  void detach(async::Future<void> work);

  state::ProviderContainer& container_;
  std::shared_ptr<SupportChatView> view_;
  async::Clock& clock_;
  bool started_ = false;
  bool disposed_ = false;

  std::vector<SupportMessage> messages_;
  std::optional<ChatConversation> conversation_;
  bool hasMore_ = false;
  std::optional<std::int64_t> avgResponseSeconds_;
  std::optional<std::int64_t> operatorWaitSeconds_;
  bool assistantRoute_ = false;
  bool assistantPending_ = false;
  bool loading_ = true;
  std::exception_ptr loadError_;
  bool loadingOlder_ = false;
  bool sending_ = false;
  bool callingOperator_ = false;
  std::uint64_t localEditGeneration_ = 0;
  std::uint64_t assistantWaitEpoch_ = 0;
  async::Timer refetchTimer_;
  bool operatorTyping_ = false;
  std::optional<SupportProfileBrief> typingProfile_;
  async::Timer operatorTypingTimer_;
  std::optional<async::MonoTime> lastTypingSentAt_;
  async::Subscription realtimeSubscription_;
  std::vector<std::string> dismissedSuggestionIds_;
  bool chatVisible_ = false;
  bool nearBottom_ = true;
  bool scrollOnShow_ = false;
  int unseenCount_ = 0;
  bool readSyncPending_ = true;
  async::Timer draftTimer_;
  bool draftLoaded_ = false;
  std::uint64_t draftEpoch_ = 0;
  std::string lastSavedDraft_;
  std::optional<std::string> failedDraft_;
  ChatRatingCard ratingCard_ = ChatRatingCard::hidden;
  std::optional<std::string> ratingSettledId_;
  std::optional<std::string> ratingCheckedId_;
  bool ratingCheckInFlight_ = false;
  std::optional<std::string> stepsFailedAnswerId_;

  std::vector<PendingAttachment> pendingAttachments_;
  int uploadsInFlight_ = 0;
  // Bytes sent and in total of each upload in flight, by its serial.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> uploadBytes_;
  std::uint64_t uploadSerial_ = 0;
  bool collectingDiagnostics_ = false;

  std::optional<std::string> notice_;
  async::Timer noticeTimer_;
  bool restricted_ = false;

  async::GObjectRef<GtkTextBuffer> composer_;
  gulong composerChanged_ = 0;
  async::Subscription foreground_;
  std::function<void()> removeResumeGuard_;
  std::vector<std::shared_ptr<std::function<void()>>> listeners_;
  async::AliveToken alive_;
};

}  // namespace qv
