/*
 * Lets an owner hand device slots of one subscription to other people and manage the invites and
 * participants that result. Four provider listeners store the latest values and queue a rebuild,
 * which empties the column and builds it anew from those values and state_. Button presses edit
 * state_ through change() or start a coroutine that calls the shares API; a success invalidates
 * the share providers, so fresh data returns through the same listeners. Coroutines check the
 * alive handle before touching the screen after a wait. The label entry and retry gates outlive
 * rebuilds and must be detached before the column is cleared.
 */
#include "features/subscriptions/sharing/screen/share_subscription_screen.h"

#include <fmt/format.h>
#include <glibmm/main.h>

#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/sharing/screen/participant_limit_dialog.h"
#include "features/subscriptions/sharing/screen/share_texts.h"
#include "features/subscriptions/sharing/screen/share_views.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscription_title.h"
#include "features/subscriptions/state/surface_async_error.h"
#include "platform/async/when_all.h"
#include "platform/state/refresh_and_wait.h"
#include "service/api/service_endpoint.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/links.h"
#include "ui/kit/spinner.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"
#include "ui/kit/value_controls.h"

namespace qv {
namespace {

// Works on the copied list that get_children returns, so removing inside the loop is fine. A
// managed child that nobody else holds is destroyed here, so pointers to it must be dropped
// beforehand.
void clearBox(Gtk::Box& box) {
  for (auto* child : box.get_children()) box.remove(*child);
}

// Pass wrap as false for labels that share a row with others. Wrapping may also break inside a
// word, so a long unbroken text cannot force the page wider than the window.
PaletteLabel* textLabel(std::string text, PaletteTextStyle style, bool wrap = true) {
  auto* l = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  l->set_xalign(0);
  if (wrap) {
    l->set_line_wrap(true);
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  return l;
}

Gtk::Widget* card(Gtk::Widget& child) { return Gtk::manage(new SurfaceCard(child, {.insetH = 16, .insetV = 16})); }

// The toast of an action's end: a failure's text, a refusal's sentence (else the generic text)
// in the failure tone, or the sentence of the success (else `done`). True for a success.
template <class Answer>
bool toastOutcome(const Gtk::Widget& screen, const AppL& texts, const std::exception_ptr& failure,
                  const std::optional<Answer>& answer, std::string_view done) {
  // May be null when the screen has no toast host; the outcome is still returned, so callers go on
  // as usual without a message.
  const auto toasts = maybeToastsOf(screen);
  const auto show = [&](const std::string& text, QuToastTone tone) {
    if (toasts) showToast(*toasts, text, {.tone = tone});
  };
  if (failure) {
    show(apiErrorMessage(texts, failure), QuToastTone::failure);
    return false;
  }
  // Reads the answer unchecked: with no failure it must hold a value. The callers meet this
  // because their try block ends either with the answer set or with the exception stored.
  if (!answer->success) {
    show(answer->message.empty() ? texts.errorGeneric() : answer->message, QuToastTone::failure);
    return false;
  }
  show(answer->message.empty() ? std::string(done) : answer->message, QuToastTone::neutral);
  return true;
}

}  // namespace

// Sets up just the parts that need no language. The texts are looked up through the widget tree,
// which the screen has not joined yet, so the title, the placeholder and the listeners wait for
// on_hierarchy_changed.
ShareSubscriptionScreen::ShareSubscriptionScreen(state::ProviderContainer& container, std::int64_t subscriptionId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      id_(subscriptionId),
      title_("", {.size = 18, .weight = 700}),
      subtitle_("", {.size = 13.5, .weight = 500, .colour = &AppPalette::textSecondary}) {
  get_style_context()->add_class("qv-background");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  // Keeps the empty subtitle hidden through the show_all below; rebuild() lifts this once a
  // subscription is known.
  subtitle_.set_no_show_all(true);
  appBar_.set_margin_start(20);
  appBar_.set_margin_end(20);
  appBar_.set_margin_top(8);
  appBar_.set_margin_bottom(8);
  appBar_.pack_start(title_, Gtk::PACK_SHRINK);
  appBar_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  pack_start(appBar_, Gtk::PACK_SHRINK);

  // The entry counts characters and not bytes, so 32 Cyrillic letters fit as well.
  labelEntry_.set_max_length(32);
  labelEntry_.set_name("share-label");
  labelEntry_.set_hexpand(true);

  // No sideways scrolling: the content must fit the window's width, which is why long labels wrap.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  content_.set_margin_start(16);
  content_.set_margin_end(16);
  content_.set_margin_top(4);
  content_.set_margin_bottom(24);
  scroller_.add(content_);
  refresh_ = std::make_unique<RefreshIndicatorFrame>([this] { return refreshAll(); }, scroller_);
  pack_start(*refresh_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

ShareSubscriptionScreen::~ShareSubscriptionScreen() {
  // Goes first, so that idle callbacks and coroutines still under way find the handle dead.
  // Dropping the listeners next ensures that no provider value arrives while the widgets are being
  // taken apart.
  alive_.invalidate();
  watches_.clear();
  // The persistent pieces leave the rows they were lent to before those go.
  if (auto* parent = labelEntry_.get_parent()) parent->remove(labelEntry_);
  for (auto& gate : gates_) {
    if (gate && gate->get_parent()) gate->get_parent()->remove(*gate);
  }
}

// The coroutines keep this reference across their waits, so it must refer to a table that lasts
// beyond any rebuild, not to a temporary.
const ShareTexts& ShareSubscriptionScreen::texts() const { return kShareTexts.pick(appLOf(*this)); }
AppLanguage ShareSubscriptionScreen::language() const { return appLanguageOf(appLOf(*this)); }

// Starts the screen once it sits in a real window. get_toplevel returns the topmost ancestor,
// which can be a loose container or the screen itself, hence the second test. filled_ makes later
// moves in the hierarchy do nothing, so the listeners are registered once.
void ShareSubscriptionScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  if (filled_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  // Must come before the listeners: they ask to fire at once, and queueRebuild ignores calls while
  // this is false.
  filled_ = true;
  const ShareTexts& t = texts();
  title_.setText(std::string(t.title));
  labelEntry_.set_placeholder_text(std::string(t.nameHint));
  // This and the three listeners below just store the value and queue a rebuild, so values that
  // arrive together lead to one rebuild and not four. The handles in watches_ keep them registered
  // until the destructor clears it.
  watches_.push_back(container_.listen(
      subscriptionByIdProvider(id_),
      [this](const std::optional<Subscription>& subscription) {
        subscription_ = subscription;
        queueRebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      shareInfoProvider(id_),
      [this](const state::AsyncValue<ShareInfo>& value) {
        info_ = value;
        queueRebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      shareInvitesProvider(id_),
      [this](const state::AsyncValue<std::vector<InviteInfo>>& value) {
        invites_ = value;
        queueRebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      shareParticipantsProvider(id_),
      [this](const state::AsyncValue<std::vector<ParticipantInfo>>& value) {
        participants_ = value;
        queueRebuild();
      },
      {.fireImmediately = true}));
  // Draws at once from what the listeners have stored so far, without waiting for the idle
  // callback.
  rebuild();
}

// The edit takes effect before this returns, so guards such as state_.creating hold at once; the
// widgets follow later, in the idle rebuild. State that the page shows should be changed through
// here, or be followed by a call of this.
void ShareSubscriptionScreen::change(const std::function<void(ShareSubscriptionScreenState&)>& edit) {
  edit(state_);
  queueRebuild();
}

// Gathers any number of requests into one rebuild: the flag stays set until rebuild() clears it.
void ShareSubscriptionScreen::queueRebuild() {
  if (rebuildQueued_ || !filled_) return;
  rebuildQueued_ = true;
  // The press that changed the state belongs to a control the rebuild replaces: rebuild once
  // it has been handled.
  Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
    // A connect_once callback has no connection to cut, so it can run after the screen is gone.
    // The captured handle is checked before any member is touched.
    if (!alive.isAlive()) return;
    rebuild();
  });
}

// Gives the invite and participant cards a total even when the share info is still loading or has
// failed: the share info's count comes first, then the subscription's own, then 0 when neither is
// known.
std::int64_t ShareSubscriptionScreen::totalShown() const {
  if (info_ && info_->valueOrNull()) return info_->valueOrNull()->devicesCount;
  if (subscription_ && subscription_->devicesCount) return *subscription_->devicesCount;
  return 0;
}

// Replaces the whole column. The steps are ordered: forget the pointers to the old widgets, take
// out the pieces that must survive, then clear. Clearing first would destroy the label entry and
// the gates along with the cards around them.
void ShareSubscriptionScreen::rebuild() {
  // Cleared at the start, so a change made while the page is being built queues another rebuild
  // and is not lost.
  rebuildQueued_ = false;
  legend_ = nullptr;
  bar_ = nullptr;
  statusLine_.reset();
  notice_ = nullptr;
  linkPanel_ = nullptr;
  invitesCard_ = nullptr;
  participantsCard_ = nullptr;
  // The same entry is lent to each new composer, which is how the typed text and its cursor
  // outlive the widgets around it.
  if (auto* parent = labelEntry_.get_parent()) parent->remove(labelEntry_);
  for (auto& gate : gates_) {
    if (gate && gate->get_parent()) gate->get_parent()->remove(*gate);
  }
  clearBox(content_);

  if (subscription_) {
    subtitle_.setText(subscriptionTitle(*subscription_, language()));
    // The subtitle sits in the app bar, outside content_, so the show_all at the end does not
    // reach it and it is shown here.
    subtitle_.set_no_show_all(false);
    subtitle_.show();
  } else {
    subtitle_.hide();
  }
  // The order of these three calls is the order on the page. Each may add nothing, when its data
  // has not come or its list is empty.
  buildSummary(content_);
  buildInvites(content_);
  buildParticipants(content_);
  content_.show_all();
}

// Returns the section's retry gate, made on the first failure and reused while the section has no
// data, so that a retry in progress survives rebuilds. Later calls pass on the new error and retry
// action only; the message stays that of the first call. The gate is owned by gates_, not by the
// column it is packed into.
Gtk::Widget* ShareSubscriptionScreen::errorSection(int section, std::exception_ptr error, std::string message,
                                                   std::function<void()> retry) {
  const std::string retryLabel(texts().retry);
  auto& gate = gates_[section];
  if (!gate) {
    // The builder is kept by the gate and may run after this function has returned, so it captures
    // the texts and the section number by value.
    gate = std::make_unique<RetryGate>(error, retry, [message, retryLabel, section](bool retrying, std::function<void()> again) {
      auto* notice = Gtk::manage(new ShareNoticeCard(message, ShareCardTone::danger, std::move(again), retrying, retryLabel));
      notice->set_name(fmt::format("share-error-{}", section));
      return static_cast<Gtk::Widget*>(notice);
    });
  } else {
    gate->update(error, std::move(retry));
  }
  return gate.get();
}

// Finds the error card now on the page. A gate that exists but has no parent was not packed by the
// last rebuild, so it counts as no card.
const ShareNoticeCard* ShareSubscriptionScreen::errorCard(int section) const {
  const auto& gate = gates_[section];
  if (!gate || !gate->get_parent()) return nullptr;
  for (auto* child : gate->get_children()) {
    if (auto* notice = dynamic_cast<ShareNoticeCard*>(child)) return notice;
  }
  return nullptr;
}

// ---- the seat summary and the composer ----

void ShareSubscriptionScreen::buildSummary(Gtk::Box& column) {
  if (!info_) return;
  const auto value = surfaceAsyncError(*info_);
  const ShareTexts& t = texts();
  const ShareInfo* info = value.valueOrNull();
  if (value.hasError()) {
    column.pack_start(*errorSection(kShareSummarySection, value.error(), std::string(t.loadFailed),
                                    [this] { container_.invalidate(shareInfoProvider(id_)); }),
                      Gtk::PACK_SHRINK);
    return;
  }
  if (!info) {
    // A retry under way keeps its card with the spinner; a first load shows the indicator.
    if (gates_[kShareSummarySection] && gates_[kShareSummarySection]->retrying()) {
      column.pack_start(*gates_[kShareSummarySection], Gtk::PACK_SHRINK);
      return;
    }
    auto* spinner = Gtk::manage(new Spinner(28, 2.5));
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(40);
    spinner->set_name("share-loading");
    column.pack_start(*spinner, Gtk::PACK_SHRINK);
    return;
  }
  // Data has arrived, so the gate goes and a later failure begins with a new one. rebuild() has
  // already detached it, so no container still holds it.
  gates_[kShareSummarySection].reset();
  // The last argument says that a link is ready, which stops the composed count from being taken
  // off. With 5 devices, 1 reserved and a count of 1 the owner has 3 left while composing, but 4
  // once the link panel is open.
  const SeatNumbers n = seatNumbers(*info, state_.inviteDeviceCount, state_.createdInviteCode.has_value());
  column.pack_start(*buildSeatSummary(*info, n), Gtk::PACK_SHRINK);
  column.pack_start(*buildComposer(*info, n), Gtk::PACK_SHRINK);
}

// The bar takes the reserved and the composed slots apart, while the counts under it add them up.
// For 5 devices with 2 used, 1 reserved and 1 being given, the bar gets 2, 1 and 1; the labels say
// 3 for the owner and 2 shared.
Gtk::Widget* ShareSubscriptionScreen::buildSeatSummary(const ShareInfo& info, const SeatNumbers& n) {
  const ShareTexts& t = texts();
  const AppLanguage lang = language();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  head->pack_start(*textLabel(std::string(t.subscriptionDevices), {.size = 14, .weight = 600}, false),
                   Gtk::PACK_EXPAND_WIDGET);
  head->pack_end(*textLabel(fmt::format("{}{}{}", t.paidForBefore, n.devicesCount, t.paidForAfter),
                            {.size = 12.5, .colour = &AppPalette::textMuted}, false),
                 Gtk::PACK_SHRINK);
  box->pack_start(*head, Gtk::PACK_SHRINK);
  // The last argument is a sentence put together from the same numbers, so the spoken form must
  // change along with the labels below.
  auto* bar = Gtk::manage(new SeatBar(n.devicesCount, n.ownerUsed, info.reserved, n.givingNow,
                                      fmt::format("{}{}{}{}{}{}{}", t.spokenYours, n.ownerLeft, t.spokenShared,
                                                  n.sharedTotal, t.spokenTotal, n.devicesCount, t.spokenEnd)));
  bar_ = bar;
  box->pack_start(*bar, Gtk::PACK_SHRINK);
  auto* counts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  counts->pack_start(*Gtk::manage(new SeatCountLabel(std::string(t.yours), n.ownerLeft)), Gtk::PACK_SHRINK);
  // Nothing given and nothing being given leaves just the owner's count in the row.
  if (n.sharedTotal > 0) {
    counts->pack_end(*Gtk::manage(new SeatCountLabel(std::string(t.shared), n.sharedTotal)), Gtk::PACK_SHRINK);
  }
  box->pack_start(*counts, Gtk::PACK_SHRINK);
  const auto entries = seatLegend(n, info, lang);
  if (!entries.empty()) {
    auto* legend = Gtk::manage(new SeatLegend(entries));
    legend_ = legend;
    box->pack_start(*legend, Gtk::PACK_SHRINK);
  }
  statusLine_ = seatStatusLine(n, info, lang);
  if (statusLine_) {
    auto* line = textLabel(*statusLine_, {.size = 12.5, .lineHeight = 1.4, .colour = &AppPalette::textSecondary});
    line->set_name("share-status-line");
    box->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return card(*box);
}

// Picks one of three faces, in this order: the finished link, the reason why no invite can be
// made, the composer. The link comes first on purpose of the flow: if the new invite used up the
// last slot, canInvite turns false, yet the link must still be there to copy.
Gtk::Widget* ShareSubscriptionScreen::buildComposer(const ShareInfo& info, const SeatNumbers& n) {
  const ShareTexts& t = texts();
  if (state_.createdInviteCode) {
    // The link is captured by value in both actions, because the panel can be replaced while a
    // copy is still running.
    const std::string link = shareLinkFor(container_.read(apiEndpointProvider).siteUrl, *state_.createdInviteCode);
    auto* panel = Gtk::manage(new InviteLinkReadyPanel(
        t, link,
        {.copy = [this, link] { copyShareLink(link).detach(); },
         .send = [this, link] { shareText(link).detach(); },
         .createAnother = [this] {
           change([](ShareSubscriptionScreenState& s) {
             s.createdInviteCode.reset();
             s.confirming = false;
           });
         }}));
    linkPanel_ = panel;
    return card(*panel);
  }
  if (!n.canInvite) {
    auto* notice = Gtk::manage(new ShareNoticeCard(shareNoticeText(n, info, language()), ShareCardTone::neutral));
    notice->set_name("share-notice");
    notice_ = notice;
    return notice;
  }
  const std::int64_t available = info.available;
  // What is shown is limited to what is available, without changing the stored choice. If 5 was
  // chosen and 3 are available, 3 is shown, and the buttons step from the shown number: fewer
  // stores 2 and not 4.
  const std::int64_t count = inviteCountShown(state_.inviteDeviceCount, available);
  const bool creating = state_.creating;
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  head->pack_start(*textLabel(std::string(t.newInvite), {.size = 15, .weight = 700}, false), Gtk::PACK_SHRINK);
  auto* tip = Gtk::manage(new InfoTooltip(std::string(t.howSharedTitle), std::string(t.howSharedBody)));
  tip->set_name("share-how");
  head->pack_start(*tip, Gtk::PACK_SHRINK);
  box->pack_start(*head, Gtk::PACK_SHRINK);
  box->pack_start(*textLabel(std::string(t.devicesForParticipant), {.size = 12.5, .colour = &AppPalette::textSecondary}),
                  Gtk::PACK_SHRINK);
  // An action left empty means that step is not offered: no fewer at 1, no more at the available
  // count, and neither while an invite is being created.
  std::function<void()> fewer, more;
  if (count >= 2 && !creating) {
    fewer = [this, count] { change([count](ShareSubscriptionScreenState& s) { s.inviteDeviceCount = count - 1; }); };
  }
  if (count < available && !creating) {
    more = [this, count] { change([count](ShareSubscriptionScreenState& s) { s.inviteDeviceCount = count + 1; }); };
  }
  box->pack_start(*countStepper(t, count, available, std::move(fewer), std::move(more)), Gtk::PACK_SHRINK);
  // ownerLeft already has the composed count taken off, so this line follows the stepper: with 5
  // devices and 1 reserved, a count of 1 reads 3 of 5 and a count of 2 reads 2 of 5.
  auto* left = textLabel(fmt::format("{}{}{}{}{}", t.leftBefore, n.ownerLeft, t.leftOf, n.devicesCount, t.leftAfter),
                         {.size = 12.5, .lineHeight = 1.4, .colour = &AppPalette::textSecondary});
  left->set_name("share-left");
  box->pack_start(*left, Gtk::PACK_SHRINK);
  box->pack_start(*textLabel(std::string(t.nameCaption), {.size = 12.5, .colour = &AppPalette::textSecondary}),
                  Gtk::PACK_SHRINK);
  // The entry is shared between rebuilds, so its sensitivity has to be set each time, back to true
  // as well.
  labelEntry_.set_sensitive(!creating);
  box->pack_start(labelEntry_, Gtk::PACK_SHRINK);
  // Creating takes two presses. The first just sets the flag and sends nothing; the second, on the
  // button that names the count, starts the request.
  if (!state_.confirming) {
    auto* create = Gtk::manage(new PrimaryButton(std::string(t.createLink), creating ? std::function<void()>() : [this] {
      change([](ShareSubscriptionScreenState& s) { s.confirming = true; });
    }));
    create->setIcon("send");
    create->set_name("share-create-link");
    box->pack_start(*create, Gtk::PACK_SHRINK);
  } else {
    // Shows the owner's number before and after: the share without this invite, then what is left
    // with it, such as 4 and 3 for a count of 1.
    box->pack_start(*Gtk::manage(new SeatCountChange(t, n.ownerShare, n.ownerLeft, count)), Gtk::PACK_SHRINK);
    box->pack_start(*Gtk::manage(new ShareHint(fmt::format("{}{}{}", t.handOverHint1, n.ownerLeft, t.handOverHint2))),
                    Gtk::PACK_SHRINK);
    // Hands over the available count this button was built with, so createInvite limits the choice
    // just as the label did and sends the number that was on the button.
    auto* handOver = Gtk::manage(new PrimaryButton(pluralText(t.locale, count, t.handOver),
                                                   creating ? std::function<void()>() : [this, available] {
                                                     createInvite(available).detach();
                                                   }));
    if (creating) {
      handOver->setIconSpinning(true);
    } else {
      handOver->setIcon("send");
    }
    handOver->set_name("share-hand-over");
    box->pack_start(*handOver, Gtk::PACK_SHRINK);
    auto* cancel = Gtk::manage(new ShareTextButton(std::string(t.cancel), creating ? std::function<void()>() : [this] {
      change([](ShareSubscriptionScreenState& s) { s.confirming = false; });
    }));
    cancel->set_name("share-confirm-cancel");
    box->pack_start(*cancel, Gtk::PACK_SHRINK);
  }
  return card(*box);
}

// ---- invites and participants ----

void ShareSubscriptionScreen::buildInvites(Gtk::Box& column) {
  if (!invites_) return;
  const ShareTexts& t = texts();
  const auto* list = invites_->valueOrNull();
  if (list) {
    gates_[kShareInvitesSection].reset();
    if (list->empty()) return;
    // The busy set is passed as a pointer into state_ and the invite awaiting confirmation as a
    // copy. A change of either goes through change(), so the card is rebuilt with the new state.
    // The address of the link is read at the press, not when the card is built.
    auto* invitesCard = Gtk::manage(new ActiveInvitesCard(
        t, *list, totalShown(), {.busy = &state_.cancellingInviteIds, .confirming = state_.confirmCancelInviteId},
        {.copy = [this](const InviteInfo& i) {
           copyShareLink(shareLinkFor(container_.read(apiEndpointProvider).siteUrl, i.inviteCode)).detach();
         },
         .send = [this](const InviteInfo& i) {
           shareText(shareLinkFor(container_.read(apiEndpointProvider).siteUrl, i.inviteCode)).detach();
         },
         .ask = [this](const InviteInfo& i) {
           change([id = i.id](ShareSubscriptionScreenState& s) { s.confirmCancelInviteId = id; });
         },
         .cancel = [this](const InviteInfo& i) { cancelInvite(i).detach(); },
         .dismiss = [this] { change([](ShareSubscriptionScreenState& s) { s.confirmCancelInviteId.reset(); }); }}));
    invitesCard_ = invitesCard;
    column.pack_start(*invitesCard, Gtk::PACK_SHRINK);
    return;
  }
  // During a retry the provider may hold neither list nor error; the gate is then packed again as
  // it stands, so its card does not vanish and reappear.
  const bool retrying = gates_[kShareInvitesSection] && gates_[kShareInvitesSection]->retrying();
  if (invites_->hasError()) {
    column.pack_start(*errorSection(kShareInvitesSection, invites_->error(), std::string(t.invitesFailed),
                                    [this] { container_.invalidate(shareInvitesProvider(id_)); }),
                      Gtk::PACK_SHRINK);
  } else if (retrying) {
    column.pack_start(*gates_[kShareInvitesSection], Gtk::PACK_SHRINK);
  }
}

// Follows the same rules as the invites, but also needs the share info to know how far a limit may
// be raised.
void ShareSubscriptionScreen::buildParticipants(Gtk::Box& column) {
  if (!participants_) return;
  const ShareTexts& t = texts();
  const auto* list = participants_->valueOrNull();
  if (list) {
    gates_[kShareParticipantsSection].reset();
    if (list->empty()) return;
    const ShareInfo* info = info_ ? info_->valueOrNull() : nullptr;
    // Empty while the share info is not there. participantLimitBounds then gives no bounds, so a
    // limit cannot be changed without knowing what is free.
    const std::optional<std::int64_t> available = info ? std::optional<std::int64_t>(info->available) : std::nullopt;
    auto* participantsCard = Gtk::manage(new ParticipantsCard(
        t, language(), *list, totalShown(), {.busy = &state_.busySeatIds, .confirming = state_.confirmRemovalSeatId},
        available,
        {.ask = [this](const ParticipantInfo& p) {
           change([seat = p.seatId](ShareSubscriptionScreenState& s) { s.confirmRemovalSeatId = seat; });
         },
         .remove = [this](const ParticipantInfo& p) { removeParticipant(p.seatId).detach(); },
         .changeLimit = [this, available](const ParticipantInfo& p) {
           if (auto bounds = participantLimitBounds(p, available)) changeParticipantLimit(p, *bounds).detach();
         },
         .dismiss = [this] { change([](ShareSubscriptionScreenState& s) { s.confirmRemovalSeatId.reset(); }); }}));
    participantsCard_ = participantsCard;
    column.pack_start(*participantsCard, Gtk::PACK_SHRINK);
    return;
  }
  const bool retrying = gates_[kShareParticipantsSection] && gates_[kShareParticipantsSection]->retrying();
  if (participants_->hasError()) {
    column.pack_start(*errorSection(kShareParticipantsSection, participants_->error(), std::string(t.participantsFailed),
                                    [this] { container_.invalidate(shareParticipantsProvider(id_)); }),
                      Gtk::PACK_SHRINK);
  } else if (retrying) {
    column.pack_start(*gates_[kShareParticipantsSection], Gtk::PACK_SHRINK);
  }
}

// ---- the steps ----

void ShareSubscriptionScreen::refreshShareData() {
  container_.invalidate(shareInfoProvider(id_));
  container_.invalidate(shareInvitesProvider(id_));
  container_.invalidate(shareParticipantsProvider(id_));
}

// The waiting form, for the refresh indicator: all three refreshes are asked for before the first
// wait, and the future ends when whenAll does.
async::Future<void> ShareSubscriptionScreen::refreshAll() {
  auto info = state::refreshAndWait(container_, shareInfoProvider(id_));
  auto invites = state::refreshAndWait(container_, shareInvitesProvider(id_));
  auto participants = state::refreshAndWait(container_, shareParticipantsProvider(id_));
  auto all = async::whenAll(std::vector<async::Future<void>>{info, invites, participants});
  co_await all;
}

// Like toastNeutral below, drops the text silently when no toast host is found.
void ShareSubscriptionScreen::toastFailure(const std::string& text) {
  if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, text, {.tone = QuToastTone::failure});
}

void ShareSubscriptionScreen::toastNeutral(const std::string& text) {
  if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, text);
}

// Takes the link by value, as the caller's string may be gone before the copy has finished. An
// empty link does nothing and shows no toast.
async::Future<void> ShareSubscriptionScreen::copyShareLink(std::string link) {
  if (link.empty()) co_return;
  auto copying = copyWithToast(*this, std::move(link), std::string(texts().linkCopied));
  co_await copying;
}

async::Future<void> ShareSubscriptionScreen::shareText(std::string link) {
  // This desktop has no share sheet: the text goes to the clipboard, as a copy does.
  if (link.empty()) co_return;
  // Uses the toast of a copy too, so the person is told what really happened to the link.
  auto copying = copyWithToast(*this, std::move(link), std::string(texts().linkCopied));
  co_await copying;
}

// Sends the composed invite and, on success, swaps the composer for the link panel. The steps
// around the wait matter: count, label and key are fixed before it, and members are touched again
// only after the alive check.
async::Future<void> ShareSubscriptionScreen::createInvite(std::int64_t available) {
  // A second press can arrive before the idle rebuild has replaced the button; the flag set below
  // turns it away.
  if (state_.creating) co_return;
  auto alive = alive_.handle();
  // Held as a shared pointer, so the language table stays valid over the waits whatever happens to
  // the one in the widget tree.
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const ShareTexts& t = texts();
  change([](ShareSubscriptionScreenState& s) { s.creating = true; });
  const InvitePayload payload{.deviceLimit = inviteCountShown(state_.inviteDeviceCount, available),
                              .label = inviteLabelToSend(labelEntry_.get_text().raw())};
  // The holder returns the old key when the payload is the same as in the last attempt. Pressing
  // again after a timeout thus repeats the same request under the same key, while a changed count
  // or label gets a new one.
  const std::string key = idempotencyKeyFor(state_.pendingIdempotencyKey, payload);
  // Copies what the request needs, so nothing between the waits goes through the screen, which may
  // be closed by then. The container itself must outlive the request.
  auto* container = &container_;
  const std::int64_t id = id_;
  std::optional<CreateInviteResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    auto posting = api->postInvite(id, payload.deviceLimit, key, payload.label);
    answer = co_await posting;
  } catch (...) {
    // Stored and dealt with below, so that failures and answers pass through the same alive check.
    failure = std::current_exception();
  }
  if (!alive.isAlive()) co_return;
  // An answer settles the key; a failure keeps it only while the invite may have been made.
  if (answer || !inviteMayHaveBeenMade(failure)) state_.pendingIdempotencyKey = {};
  if (failure) {
    toastFailure(apiErrorMessage(*table, failure));
  } else if (!answer->success || !answer->inviteCode) {
    // A success without an invite code ends here as well, as there is no link to show. The
    // composer stays open in its confirming step with the label intact, so the person can try
    // again.
    toastNeutral(answer->message.empty() ? std::string(t.inviteFailed) : answer->message);
  } else {
    // Edits state_ directly, since the change() at the end queues the rebuild for all of it. The
    // entry is emptied only on success and so keeps its text after a failure.
    labelEntry_.set_text("");
    state_.createdInviteCode = *answer->inviteCode;
    state_.confirming = false;
    refreshShareData();
  }
  // Reached after failure, refusal and success alike, so the composer does not stay locked.
  change([](ShareSubscriptionScreenState& s) { s.creating = false; });
}

// Busy invites are kept as a set of ids, so different invites can be cancelled side by side while
// a second press on the same one is ignored. The invite is taken by value because the list it came
// from may be replaced during the wait.
async::Future<void> ShareSubscriptionScreen::cancelInvite(InviteInfo invite) {
  if (state_.cancellingInviteIds.count(invite.id)) co_return;
  auto alive = alive_.handle();
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const ShareTexts& t = texts();
  // Capturing by reference is fine here, as change() runs the edit before it returns and the
  // invite lives in the coroutine's frame.
  change([&invite](ShareSubscriptionScreenState& s) {
    s.cancellingInviteIds.insert(invite.id);
    s.confirmCancelInviteId.reset();
  });
  auto* container = &container_;
  std::optional<ShareActionResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    auto deleting = api->deleteInvite(invite.id);
    answer = co_await deleting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.isAlive()) co_return;
  // The service's own sentence of a done cancel is not shown: the screen says it in its words.
  if (answer && answer->success) answer->message.clear();
  // A failure or refusal leaves the data as it was: just the toast is shown, and the invite
  // becomes pressable again below.
  if (toastOutcome(*this, *table, failure, answer, t.inviteCancelled)) {
    // If the link panel is showing this very invite, it must close, or it would go on offering a
    // link to a cancelled invite.
    if (state_.createdInviteCode == invite.inviteCode) state_.createdInviteCode.reset();
    refreshShareData();
  }
  change([&invite](ShareSubscriptionScreenState& s) { s.cancellingInviteIds.erase(invite.id); });
}

// Works like cancelInvite, keyed by the seat. Here the service's own sentence is shown on success
// when it sends one, and the built-in text is the fallback.
async::Future<void> ShareSubscriptionScreen::removeParticipant(std::int64_t seatId) {
  if (state_.busySeatIds.count(seatId)) co_return;
  auto alive = alive_.handle();
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const ShareTexts& t = texts();
  // Marks the seat busy and closes its confirmation in one edit, so the rebuilt row shows the
  // removal under way and no longer the question.
  change([seatId](ShareSubscriptionScreenState& s) {
    s.busySeatIds.insert(seatId);
    s.confirmRemovalSeatId.reset();
  });
  auto* container = &container_;
  std::optional<ShareActionResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    auto deleting = api->deleteParticipant(seatId);
    answer = co_await deleting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.isAlive()) co_return;
  if (toastOutcome(*this, *table, failure, answer, t.participantRemoved)) refreshShareData();
  change([seatId](ShareSubscriptionScreenState& s) { s.busySeatIds.erase(seatId); });
}

// Asks for a new limit, asks again when it is lower, then sends it. It is stricter than a removal,
// which is turned away just for its own seat: here any busy seat stops the change, since the
// bounds rest on a free count that another action may alter.
async::Future<void> ShareSubscriptionScreen::changeParticipantLimit(ParticipantInfo participant,
                                                                    ParticipantLimitBounds bounds) {
  if (!state_.busySeatIds.empty()) co_return;
  auto alive = alive_.handle();
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const ShareTexts& t = texts();
  change([](ShareSubscriptionScreenState& s) { s.confirmRemovalSeatId.reset(); });
  auto choosing = showParticipantLimitDialog(*this, participantDisplayName(participant, language()), bounds);
  const std::optional<std::int64_t> chosen = co_await choosing;
  // The alive check comes first. A dialog closed without a choice, or with the limit it had, ends
  // here with no request.
  if (!alive.isAlive() || !chosen || *chosen == bounds.current) co_return;
  const std::int64_t limit = *chosen;
  // Raising needs no second question. Lowering may disconnect devices, so going from 3 to 2 asks
  // with a text that names the new limit, 2.
  if (limit < bounds.current) {
    auto asking = showConfirmDialog(*this, pluralText(t.locale, limit, t.lowerMessage), std::string(t.lower),
                                    {.title = std::string(t.lowerTitle)});
    const bool lower = co_await asking;
    // The screen may have been closed while this second dialog was open, so the handle is checked
    // again before state_ is read.
    if (!lower || !alive.isAlive()) co_return;
  }
  // Another removal or change may have started while the dialogs were open.
  if (!state_.busySeatIds.empty()) co_return;
  const std::int64_t seatId = participant.seatId;
  // The seat is marked busy only now and not when the first dialog opens, so a dialog left open
  // does not block the other rows.
  change([seatId](ShareSubscriptionScreenState& s) { s.busySeatIds.insert(seatId); });
  auto* container = &container_;
  const std::int64_t id = id_;
  std::optional<UpdateParticipantResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    auto patching = api->patchParticipantLimit(seatId, limit);
    answer = co_await patching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.isAlive()) co_return;
  if (toastOutcome(*this, *table, failure, answer, t.limitChanged)) {
    refreshShareData();
    // The device lists come from providers of their own that refreshShareData does not touch, so
    // they are invalidated separately after a changed limit.
    container->invalidate(subscriptionDevicesProvider(id));
    container->invalidate(ownedSubscriptionDevicesProvider);
  }
  // Frees the seat after every outcome that gets this far; left in the set, it would block all
  // later limit changes on this screen.
  change([seatId](ShareSubscriptionScreenState& s) { s.busySeatIds.erase(seatId); });
}

}  // namespace qv
