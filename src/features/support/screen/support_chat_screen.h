#pragma once
// The support tab's screen at "/support": it owns the chat's state object and shows it — the
// header, the message list with its grouped rows, notes, rating card, welcome card and typing
// row, the first load's spinner or error, the notice, and the composer panel or the
// restricted banner. It also opens the knowledge base sheet, the connection check and the
// sections the assistant points to, and takes the diagnostics label other screens leave.
//
//   auto* screen = Gtk::manage(new SupportChatScreen(container, {
//       .push = [router](const std::string& to) { router->push(to); },
//       .linkScope = scope, .routeIsCurrent = [router] { return router->location() == "/support"; }}));

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include "features/support/chat/support_chat_state.h"
#include "features/support/composer/support_composer.h"
#include "features/support/views/assistant_panel.h"
#include "features/support/screen/chat_screen_rules.h"
#include "features/support/views/in_app_links.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

class SupportChatHeader;
class SupportComposerPanel;
class TicketRatingCard;
class KnowledgeBaseSheet;
class MessageRow;
class TypingRow;
class AssistantWelcomeCard;
class NewMessagesPill;
class ErrorRetryView;

inline constexpr std::chrono::milliseconds kChatSettleAtMost{700};
inline constexpr std::chrono::milliseconds kChatListFadeIn{160};
inline constexpr int kPillAbovePanel = 18;

struct SupportChatScreenLinks {
  // A screen pushed over the chat ("/support/self-test").
  std::function<void(const std::string& path)> push;
  // The application's link rules; set on the window for the views and sheets under it.
  std::shared_ptr<const InAppLinkScope> linkScope;
  // The chat's route is the router's current one.
  std::function<bool()> routeIsCurrent;
};

class SupportChatScreen : public Gtk::Box {
 public:
  // What the list area shows.
  enum class Body { spinner, error, list, welcome, empty };

  SupportChatScreen(state::ProviderContainer& container, SupportChatScreenLinks links);
  ~SupportChatScreen() override;

  SupportChatState& chat() { return *chat_; }
  void prefillComposer(const std::string& text);
  void openAppSection(const std::string& path);
  void openKnowledgeBase();

  Body body() const { return body_; }
  bool settling() const { return settling_; }
  bool settled() const { return settled_; }
  const std::vector<ChatRow>& rows() const { return rows_; }
  const std::vector<MessageRow*>& messageRows() const { return messageRows_; }
  // The views shown now (none when not shown).
  SupportChatHeader* header() const { return header_; }
  SupportComposerPanel* composerPanel() const { return panel_; }
  Gtk::ScrolledWindow& list() { return list_; }
  ErrorRetryView* errorView() const { return error_; }
  const std::string& errorText() const { return errorText_; }
  TicketRatingCard* ratingCard() const { return ratingCard_; }
  AssistantWelcomeCard* welcomeCard() const { return welcome_; }
  TypingRow* typingRow() const { return typing_; }
  NewMessagesPill* pill() const { return pill_; }
  bool restrictedBannerShown() const { return restrictedShown_; }
  int earlierDividers() const { return dividers_; }
  const std::optional<std::string>& noteText() const { return note_; }
  KnowledgeBaseSheet* knowledgeBaseSheet() const { return sheet_; }
  // The inputs the composer panel was given last.
  const std::vector<QuickTopic>& quickTopics() const { return topics_; }
  bool needPersonBarShown() const { return needPerson_; }
  const std::optional<std::string>& operatorWait() const { return wait_; }

 protected:
  void on_map() override;
  void on_unmap() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  class View;

  void rebuild();
  void rebuildRows();
  void rebuildTail();
  void updateComposer();
  void showBody(Body body);
  void startSettling();
  bool settleStep();
  void endSettling();
  void afterBuild();
  void takePendingDiagnostics();
  void onWhy(AssistantWhyChip chip);
  void onNeedPerson();
  void updateVisibility();
  const AppL& texts() const;
  std::string apiBaseUrl() const;

  state::ProviderContainer& container_;
  SupportChatScreenLinks links_;
  std::shared_ptr<View> view_;
  std::unique_ptr<SupportChatState> chat_;
  async::Subscription changes_;
  async::Subscription pendingWatch_;
  gulong composerChanged_ = 0;

  Gtk::Box headerSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Overlay area_;
  Gtk::Stack bodyStack_;
  Gtk::ScrolledWindow list_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box earlierSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box tail_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box noteSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box ratingSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box welcomeSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box typingSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box errorSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box emptySlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow welcomeScroll_;
  Gtk::Box welcomeFull_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box bottom_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box noticeSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box restrictedSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box panelSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box pillSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Overlay listOverlay_;
  Gtk::Box settleSpinner_{Gtk::ORIENTATION_VERTICAL};
  Body body_ = Body::spinner;

  SupportChatHeader* header_ = nullptr;
  SupportComposerPanel* panel_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  std::exception_ptr shownError_;
  std::string errorText_;
  TicketRatingCard* ratingCard_ = nullptr;
  ChatRatingCard shownRating_ = ChatRatingCard::hidden;
  AssistantWelcomeCard* welcome_ = nullptr;
  TypingRow* typing_ = nullptr;
  NewMessagesPill* pill_ = nullptr;
  bool restrictedShown_ = false;
  int dividers_ = 0;
  std::optional<std::string> note_;
  KnowledgeBaseSheet* sheet_ = nullptr;
  std::vector<QuickTopic> topics_;
  bool needPerson_ = false;
  std::optional<std::string> wait_;

  std::optional<std::vector<SupportMessage>> rowsFrom_;
  std::vector<ChatRow> rows_;
  bool rowsCalling_ = false;
  std::optional<ChatConversation> rowsConversation_;
  std::vector<MessageRow*> messageRows_;
  bool wasLoading_ = true;
  bool settling_ = false;
  bool settled_ = false;
  std::int64_t settleStarted_ = 0;
  std::optional<double> lastEnd_;
  anim::AnimationController fade_;
  std::unique_ptr<anim::AnimationController> scrollTween_;
  double scrollFrom_ = 0, scrollTo_ = 0;
  bool ratingCheckQueued_ = false;
  bool diagnosticsQueued_ = false;
  async::AliveToken alive_;
};

}  // namespace qv
