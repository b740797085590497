#pragma once
// The owner's share screen at "/subscriptions/:id/share": how the subscription's device slots
// divide between the owner, the participants and the open invites; the composer of a new invite
// with its confirmation step, or its ready link, or the reason none can be made; the open
// invites with their links; and the participants with their device limits. Pull-to-refresh
// reads the three sharing values again and completes once each has news.
//
//   auto* screen = new ShareSubscriptionScreen(container, 11);   // routed, framed
//
// Every request ends its own row's busy mark, and a row that is busy takes no second request. A
// refusal ("success": false) of a cancel, a removal or a limit change is no success: its message
// (else the generic failure text) shows in the failure tone and the row stays. An invite's key
// belongs to its count and label: a retry sends it again only while the last request may have
// made the invite (no answer, a 409, a 5xx) and nothing changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>

#include "features/subscriptions/sharing/screen/share_rules.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/share_records.h"
#include "ui/kit/palette_text.h"

namespace qv {

class RefreshIndicatorFrame;
class RetryGate;
class SeatLegend;
class SeatBar;
class ShareNoticeCard;
class InviteLinkReadyPanel;
class ActiveInvitesCard;
class ParticipantsCard;
struct ShareTexts;

struct ShareSubscriptionScreenState {
  std::int64_t inviteDeviceCount = 1;
  bool creating = false;
  // The key of the next invite request and the count and label it was made for.
  InviteKeyHolder pendingIdempotencyKey;
  std::optional<std::string> createdInviteCode;
  bool confirming = false;
  std::set<std::int64_t> cancellingInviteIds;
  std::optional<std::int64_t> confirmCancelInviteId;
  // The seats whose removal or limit change runs.
  std::set<std::int64_t> busySeatIds;
  std::optional<std::int64_t> confirmRemovalSeatId;
};

class ShareSubscriptionScreen : public Gtk::Box {
 public:
  ShareSubscriptionScreen(state::ProviderContainer& container, std::int64_t subscriptionId);
  ~ShareSubscriptionScreen() override;

  std::int64_t subscriptionId() const { return id_; }
  const ShareSubscriptionScreenState& state() const { return state_; }
  // The name or note of the next invite.
  Gtk::Entry& labelController() { return labelEntry_; }
  RefreshIndicatorFrame* refreshFrame() const { return refresh_.get(); }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

  // What the screen shows now (for tests and the spoken labels).
  const SeatLegend* legend() const { return legend_; }
  const SeatBar* seatBar() const { return bar_; }
  std::optional<std::string> statusLine() const { return statusLine_; }
  const ShareNoticeCard* composerNotice() const { return notice_; }
  const InviteLinkReadyPanel* linkPanel() const { return linkPanel_; }
  const ActiveInvitesCard* invitesCard() const { return invitesCard_; }
  const ParticipantsCard* participantsCard() const { return participantsCard_; }
  // The error cards of the three sections, where shown.
  const ShareNoticeCard* errorCard(int section) const;
  bool rebuildPending() const { return rebuildQueued_; }

  // The screen's steps, as its controls run them.
  void refreshShareData();
  async::Future<void> refreshAll();
  async::Future<void> createInvite(std::int64_t available);
  async::Future<void> cancelInvite(InviteInfo invite);
  async::Future<void> removeParticipant(std::int64_t seatId);
  async::Future<void> changeParticipantLimit(ParticipantInfo participant, ParticipantLimitBounds bounds);
  async::Future<void> copyShareLink(std::string link);
  async::Future<void> shareText(std::string link);

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const ShareTexts& texts() const;
  AppLanguage language() const;
  void change(const std::function<void(ShareSubscriptionScreenState&)>& edit);
  void queueRebuild();
  void rebuild();
  void buildSummary(Gtk::Box& column);
  Gtk::Widget* buildComposer(const ShareInfo& info, const SeatNumbers& n);
  Gtk::Widget* buildSeatSummary(const ShareInfo& info, const SeatNumbers& n);
  void buildInvites(Gtk::Box& column);
  void buildParticipants(Gtk::Box& column);
  Gtk::Widget* errorSection(int section, std::exception_ptr error, std::string message, std::function<void()> retry);
  std::int64_t totalShown() const;
  void toastFailure(const std::string& text);
  void toastNeutral(const std::string& text);

  state::ProviderContainer& container_;
  std::int64_t id_;
  bool filled_ = false;
  ShareSubscriptionScreenState state_;
  std::optional<state::AsyncValue<ShareInfo>> info_;
  std::optional<state::AsyncValue<std::vector<InviteInfo>>> invites_;
  std::optional<state::AsyncValue<std::vector<ParticipantInfo>>> participants_;
  std::optional<Subscription> subscription_;

  Gtk::Box appBar_{Gtk::ORIENTATION_VERTICAL, 4};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 16};
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
  Gtk::Entry labelEntry_;
  std::unique_ptr<RetryGate> gates_[3];

  const SeatLegend* legend_ = nullptr;
  const SeatBar* bar_ = nullptr;
  std::optional<std::string> statusLine_;
  const ShareNoticeCard* notice_ = nullptr;
  const InviteLinkReadyPanel* linkPanel_ = nullptr;
  const ActiveInvitesCard* invitesCard_ = nullptr;
  const ParticipantsCard* participantsCard_ = nullptr;
  bool rebuildQueued_ = false;

  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

// The sections whose loads can fail, for errorCard.
inline constexpr int kShareSummarySection = 0, kShareInvitesSection = 1, kShareParticipantsSection = 2;

}  // namespace qv
