/*
 * Builds the chat's widget tree once and then refills its slots from the chat state. The
 * constructor creates the state, subscribes to its changes, starts it and calls rebuild(), which
 * from then on answers each change: it replaces the header, picks the body page, refreshes rows
 * and tail when the list is shown, then the bottom area and the composer. The state reaches back
 * through the nested view object. After the first load the list stays invisible until its end
 * stops moving. Deferred callbacks depend on a liveness handle that the destructor invalidates.
 */
#include "features/support/screen/support_chat_screen.h"

#include <glib.h>
#include <gtkmm/window.h>

#include "features/diagnostics/report/diagnostics_attach.h"
#include "features/support/chat/support_errors.h"
#include "features/support/composer/support_composer.h"
#include "features/support/kb/knowledge_base_sheet.h"
#include "features/support/rating/ticket_rating_card.h"
#include "features/support/screen/chat_screen_texts.h"
#include "features/support/state/support_state.h"
#include "features/support/views/assistant_panel.h"
#include "features/support/views/attachment_views.h"
#include "features/support/views/conversation_views.h"
#include "platform/anim/curve.h"
#include "platform/text/text.h"
#include "service/api/api_client.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/motion.h"
#include "ui/kit/spinner.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

constexpr int kBottomPadding = 12;

// Deleting a child also takes it out of the box, and the loop runs over a separate list of
// children, so this is allowed. Member pointers to such children dangle afterwards; callers must
// reassign or null them.
void clear(Gtk::Box& box) {
  for (auto* child : box.get_children()) delete child;
}

// The returned box is managed but has no parent yet, so the caller has to pack it.
Gtk::Widget* centredSpinner() {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* spinner = Gtk::manage(new Spinner(28, 2.5));
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  box->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

}  // namespace

// What the chat asks of the screen.
class SupportChatScreen::View final : public SupportChatView {
 public:
  explicit View(SupportChatScreen& screen) : screen_(&screen) {}
  // The view is shared with the chat state and may be held after the screen is gone. From this
  // call on its methods take their fallback branches.
  void detach() { screen_ = nullptr; }

  const AppL& texts() override {
    // A static, because the method returns a reference that has to stay valid when there is no
    // screen to take the texts from.
    static const std::shared_ptr<const AppL> english = appLEn();
    return screen_ ? kitAppL(*screen_) : *english;
  }
  void showToast(const std::string& message, QuToastTone tone) override {
    if (!screen_) return;
    if (auto toasts = maybeToastsOf(*screen_)) qv::showToast(*toasts, message, {.tone = tone});
  }
  void afterNextFrame(std::function<void()> fn) override {
    // An unmapped widget gets no frames, so a tick callback would wait until it is shown again; an
    // idle call takes its place.
    if (!screen_ || !screen_->get_mapped()) {
      Glib::signal_idle().connect_once(std::move(fn));
      return;
    }
    // A tick callback runs at the start of a frame, before layout and painting. The idle call
    // queued from it has a lower priority than redrawing, so `fn` sees the new sizes. Returning
    // false removes the callback after one run.
    screen_->add_tick_callback([fn = std::move(fn)](const Glib::RefPtr<Gdk::FrameClock>&) {
      Glib::signal_idle().connect_once(fn);
      return false;
    });
  }
  std::optional<ChatListPosition> listPosition() override {
    // GTK gives a widget a height of 1 before its first layout, so such a height means that there
    // is no usable position yet.
    if (!screen_ || !screen_->list_.get_mapped() || screen_->list_.get_allocated_height() <= 1) return std::nullopt;
    auto adjustment = screen_->list_.get_vadjustment();
    // The second value is the offset at which the end is visible: content of 1200 in a viewport of
    // 500 gives 700.
    return ChatListPosition{adjustment->get_value(),
                            std::max(0.0, adjustment->get_upper() - adjustment->get_page_size())};
  }
  void jumpListTo(double offset) override {
    if (!screen_) return;
    // A running animation would overwrite the jump on its next tick.
    if (screen_->scrollTween_) screen_->scrollTween_->stop();
    screen_->list_.get_vadjustment()->set_value(offset);
  }
  void animateListTo(double offset, std::chrono::milliseconds duration) override {
    if (!screen_) return;
    auto& s = *screen_;
    if (!s.scrollTween_) {
      s.scrollTween_ = std::make_unique<anim::AnimationController>(s.list_, anim::AnimationController::Options{});
      s.scrollTween_->signalValueChanged().connect([&s] {
        // Maps the eased progress onto the way between the two offsets: from 100 to 500, an eased
        // value of 0.25 gives 200.
        const double t = anim::curves::easeOut.transform(s.scrollTween_->value());
        s.list_.get_vadjustment()->set_value(s.scrollFrom_ + (s.scrollTo_ - s.scrollFrom_) * t);
      });
    }
    // The start is read anew for each call, so a target that changes in mid-scroll continues from
    // the present place. Both ends are set before the animation starts, because the handler reads
    // them.
    s.scrollFrom_ = s.list_.get_vadjustment()->get_value();
    s.scrollTo_ = offset;
    s.scrollTween_->setDuration(duration);
    s.scrollTween_->forward(0.0);
  }
  bool animationsDisabled() override { return screen_ && qv::animationsDisabled(*screen_); }
  void focusComposer() override {
    if (screen_ && screen_->panel_) screen_->panel_->composer().field().grab_focus();
  }
  bool routeIsCurrent() override {
    // A missing screen or a missing callback counts as current.
    return !screen_ || !screen_->links_.routeIsCurrent || screen_->links_.routeIsCurrent();
  }

 private:
  SupportChatScreen* screen_;
};

SupportChatScreen::SupportChatScreen(state::ProviderContainer& container, SupportChatScreenLinks links)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      links_(std::move(links)),
      view_(std::make_shared<View>(*this)),
      fade_(list_, {.duration = kChatListFadeIn, .value = 1.0}) {
  get_style_context()->add_class("qv-background");
  pack_start(headerSlot_, Gtk::PACK_SHRINK);

  list_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column_.set_margin_top(8);
  column_.set_margin_bottom(16);
  column_.pack_start(earlierSlot_, Gtk::PACK_SHRINK);
  column_.pack_start(rowsBox_, Gtk::PACK_SHRINK);
  for (auto* slot : {&noteSlot_, &ratingSlot_, &welcomeSlot_, &typingSlot_}) tail_.pack_start(*slot, Gtk::PACK_SHRINK);
  column_.pack_start(tail_, Gtk::PACK_SHRINK);
  list_.add(column_);
  list_.get_vadjustment()->signal_value_changed().connect([this] {
    // The handler is connected before the chat exists and can outlast it during destruction, hence
    // the check.
    if (chat_) chat_->onListScrolled();
  });
  // While the list settles, the opacity is held at zero whatever the fade reports.
  fade_.signalValueChanged().connect([this] { list_.set_opacity(settling_ ? 0.0 : fade_.value()); });
  listOverlay_.add(list_);
  settleSpinner_.pack_start(*centredSpinner(), Gtk::PACK_EXPAND_WIDGET);
  // Keeps the spinner out of the show_all() at the end of the constructor; startSettling() shows
  // it explicitly.
  settleSpinner_.set_no_show_all(true);
  listOverlay_.add_overlay(settleSpinner_);
  // Pointer events over the spinner go through to the list beneath.
  listOverlay_.set_overlay_pass_through(settleSpinner_, true);

  welcomeScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  welcomeFull_.set_margin_start(24);
  welcomeFull_.set_margin_end(24);
  welcomeFull_.set_margin_top(24);
  welcomeFull_.set_margin_bottom(24);
  welcomeFull_.set_valign(Gtk::ALIGN_CENTER);
  welcomeScroll_.add(welcomeFull_);

  // The page names here must match the ones showBody() looks up.
  bodyStack_.add(*centredSpinner(), "spinner");
  bodyStack_.add(errorSlot_, "error");
  bodyStack_.add(listOverlay_, "list");
  bodyStack_.add(welcomeScroll_, "welcome");
  bodyStack_.add(emptySlot_, "empty");
  bodyStack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);

  auto* stackAndBottom = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  stackAndBottom->pack_start(bodyStack_, Gtk::PACK_EXPAND_WIDGET);
  bottom_.pack_start(noticeSlot_, Gtk::PACK_SHRINK);
  bottom_.pack_start(panelSlot_, Gtk::PACK_SHRINK);
  bottom_.pack_start(restrictedSlot_, Gtk::PACK_SHRINK);
  stackAndBottom->pack_start(bottom_, Gtk::PACK_SHRINK);
  area_.add(*stackAndBottom);
  pillSlot_.set_halign(Gtk::ALIGN_CENTER);
  pillSlot_.set_valign(Gtk::ALIGN_START);
  area_.add_overlay(pillSlot_);
  // Connected ahead of the default handler, so returning true replaces the overlay's own
  // placement. Other children get false and keep it.
  area_.signal_get_child_position().connect(
      [this](Gtk::Widget* child, Gdk::Rectangle& where) {
        if (child != &pillSlot_) return false;
        int minimum = 0, natural = 0, minH = 0, natH = 0;
        pillSlot_.get_preferred_width(minimum, natural);
        pillSlot_.get_preferred_height(minH, natH);
        // The pill is placed relative to the top of the composer panel, so it moves along when the
        // panel grows. Subtracting the area's own y turns the panel's position into one within the
        // area, and the lower bound of zero keeps the pill from leaving at the top.
        const int top = panelSlot_.get_allocation().get_y();
        where.set_x((area_.get_allocated_width() - natural) / 2);
        where.set_y(std::max(0, top - area_.get_allocation().get_y() - kPillAbovePanel));
        where.set_width(natural);
        where.set_height(natH);
        return true;
      },
      false);
  pack_start(area_, Gtk::PACK_EXPAND_WIDGET);

  // Has to exist before the panel, which is built around the chat's text buffer.
  chat_ = std::make_unique<SupportChatState>(container_, view_);
  panel_ = Gtk::manage(new SupportComposerPanel(
      chat_->composer(),
      {.send = [this] { async::spawn(chat_->sendSupportMessage()); },
       .attachFile = [this] { async::spawn(chat_->attachFromPicker()); },
       .attachDiagnostics = [this] { async::spawn(attachDiagnosticsToMessage(*chat_, panel_->composer())); },
       .pasteImage = [this] { async::spawn(chat_->attachFromClipboard()); },
       .removeAttachment = [this](const std::string& id) { chat_->removePendingAttachment(id); },
       .typing = [this](const std::string& text) { chat_->sendTypingSignal(text); },
       .prefill = [this](const std::string& text) { prefillComposer(text); }}));
  panelSlot_.pack_start(*panel_, Gtk::PACK_SHRINK);
  // Typing refreshes only the composer, not the whole screen. The buffer comes from the chat, so
  // the handler id is kept and disconnected before the chat goes.
  composerChanged_ = g_signal_connect(chat_->composer(), "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer self) {
                                        static_cast<SupportChatScreen*>(self)->updateComposer();
                                      }),
                                      this);
  changes_ = chat_->onChanged([this] { rebuild(); });
  // Reports only diagnostics that arrive later; text already waiting is found by afterBuild(),
  // which the first rebuild() calls. The empty value set when the text is taken is ignored.
  pendingWatch_ = container_.listen(
      pendingSupportDiagnosticsProvider,
      [this](const std::optional<std::string>& value) {
        if (value) afterBuild();
      },
      {.fireImmediately = false});
  // Must come before rebuild(), which hides the parts that do not apply; a later show_all() would
  // bring them back.
  show_all();
  chat_->start();
  rebuild();
}

// The order matters: first the deferred callbacks are disabled and the view is cut off, then the
// subscriptions end, and the chat goes last because disconnecting needs its buffer. Signals from
// widgets still being destroyed then find a null `chat_`.
SupportChatScreen::~SupportChatScreen() {
  alive_.invalidate();
  view_->detach();
  changes_.cancel();
  pendingWatch_.cancel();
  if (composerChanged_) g_signal_handler_disconnect(chat_->composer(), composerChanged_);
  chat_.reset();
}

const AppL& SupportChatScreen::texts() const { return kitAppL(*this); }

// Gives an empty string as long as the client provider has no value.
std::string SupportChatScreen::apiBaseUrl() const {
  const auto value = container_.read(apiClientProvider);
  if (const auto* client = value.valueOrNull()) return (*client)->http().options().baseUrl;
  return {};
}

void SupportChatScreen::on_map() {
  Gtk::Box::on_map();
  updateVisibility();
  // Diagnostics that could not be taken while the screen was hidden are picked up now.
  afterBuild();
}

void SupportChatScreen::on_unmap() {
  Gtk::Box::on_unmap();
  // The base call comes first, so get_mapped() already answers false here.
  updateVisibility();
}

// get_toplevel() returns the topmost ancestor even if that is not a window, as while the screen is
// being moved or removed. The second check lets only a real top level receive the link scope.
void SupportChatScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // Sheets and dialogs lie outside the screen, under its window: they reach the rules there.
  if (auto* top = get_toplevel(); top && top->get_is_toplevel() && links_.linkScope) {
    setInAppLinkScope(*top, links_.linkScope);
  }
}

void SupportChatScreen::updateVisibility() {
  if (!chat_) return;
  // The chat is told both facts: whether the widget is mapped, and whether its route is in front.
  // Without a route callback the route counts as in front.
  chat_->updateChatVisibility(get_mapped(), !links_.routeIsCurrent || links_.routeIsCurrent());
}

void SupportChatScreen::showBody(Body body) {
  body_ = body;
  // Indexed by the value of Body, so the order must follow the enum.
  static constexpr const char* names[] = {"spinner", "error", "list", "welcome", "empty"};
  bodyStack_.set_visible_child(names[static_cast<int>(body)]);
}

void SupportChatScreen::rebuild() {
  if (!chat_) return;
  const AppL& l10n = texts();
  const SupportChatState& c = *chat_;
  const auto& conversation = c.conversation();
  const std::string base = apiBaseUrl();

  clear(headerSlot_);
  header_ = Gtk::manage(new SupportChatHeader(
      l10n,
      {.responseSeconds = c.avgResponseSeconds(),
       .assistantMode = headerAssistantMode(conversation, c.assistantRoute()),
       .profile = headerProfile(conversation, c.assistantRoute()),
       .onKnowledgeBase = [this] { openKnowledgeBase(); },
       .onConnectionCheck = [this] {
         if (links_.push) links_.push("/support/self-test");
       }},
      base));
  headerSlot_.pack_start(*header_, Gtk::PACK_SHRINK);
  headerSlot_.show_all();

  // Starts on the step from loading to loaded without an error. Once the list has settled, a later
  // reload does not hide it again. The comparison needs the previous value, so `wasLoading_` is
  // updated only afterwards.
  if (wasLoading_ && !c.loading() && !c.loadError() && !settled_) startSettling();
  wasLoading_ = c.loading();

  // The welcome card applies on the assistant route with no open conversation, and gives way as
  // soon as a message is being sent or an answer is awaited.
  const bool starter = c.assistantRoute() && noOpenConversation(conversation) && !c.sending() && !c.assistantPending();
  // The typing row lives in the tail of the list, so an empty chat in which someone is typing
  // shows the list page, not the welcome or empty page.
  const bool typingApplies = c.assistantPending() || c.operatorTyping();
  if (c.loading()) {
    showBody(Body::spinner);
  } else if (c.loadError() && c.messages().empty()) {
    // The error view is built again only for a different error, so other changes leave it and its
    // retry button in place.
    if (c.loadError() != shownError_) {
      shownError_ = c.loadError();
      clear(errorSlot_);
      errorText_ = supportErrorText(l10n, c.loadError());
      error_ = Gtk::manage(new ErrorRetryView(
          c.loadError(), {.retry = [this] { async::spawn(chat_->loadFirstPage()); }, .message = errorText_}));
      errorSlot_.pack_start(*error_, Gtk::PACK_EXPAND_WIDGET);
      errorSlot_.show_all();
    }
    showBody(Body::error);
  } else if (c.messages().empty() && !typingApplies) {
    if (starter) {
      // The card is made on entering this page and kept while the page stays, unlike the one
      // inside the list, which rebuildTail() makes afresh each time.
      if (body_ != Body::welcome) {
        clear(welcomeFull_);
        welcome_ = Gtk::manage(new AssistantWelcomeCard(
            l10n, {.onAsk = [this](const std::string& q) { prefillComposer(q); }, .enabled = !c.restricted(), .inList = false}));
        welcomeFull_.pack_start(*welcome_, Gtk::PACK_SHRINK);
        welcomeFull_.show_all();
      }
      showBody(Body::welcome);
    } else {
      if (body_ != Body::empty) {
        clear(emptySlot_);
        welcome_ = nullptr;
        emptySlot_.pack_start(*Gtk::manage(new ChatEmptyState(l10n, [this] { openKnowledgeBase(); })),
                              Gtk::PACK_EXPAND_WIDGET);
        emptySlot_.show_all();
      }
      showBody(Body::empty);
    }
  } else {
    if (body_ != Body::list) welcome_ = nullptr;
    rebuildRows();
    rebuildTail();
    showBody(Body::list);
  }
  if (body_ != Body::error) {
    // Forgetting the error makes the view build again when the error page is next entered, even
    // for the same error.
    shownError_ = nullptr;
    error_ = nullptr;
  }

  const bool bottomShown = body_ != Body::spinner && body_ != Body::error;
  bottom_.set_visible(bottomShown);
  clear(noticeSlot_);
  clear(restrictedSlot_);
  restrictedShown_ = false;
  // The restriction banner takes precedence over a notice and also stands in for the composer
  // panel, which is hidden further down.
  if (bottomShown && c.restricted()) {
    restrictedShown_ = true;
    restrictedSlot_.pack_start(*Gtk::manage(new RestrictedBanner(l10n, kBottomPadding)), Gtk::PACK_SHRINK);
    restrictedSlot_.show_all();
  } else if (bottomShown && c.notice()) {
    noticeSlot_.pack_start(*Gtk::manage(new InlineNoticeBar(*c.notice(), [this] { chat_->hideSupportNotice(); })),
                           Gtk::PACK_SHRINK);
    noticeSlot_.show_all();
  }
  panelSlot_.set_visible(bottomShown && !c.restricted());

  clear(pillSlot_);
  // clear() has just deleted the old pill, so the pointer must not survive it.
  pill_ = nullptr;
  if (bottomShown && !c.restricted() && c.unseenCount() > 0) {
    pill_ = Gtk::manage(new NewMessagesPill(l10n, c.unseenCount(), [this] {
      chat_->followToEnd();
      chat_->markVisibleRead();
    }));
    pillSlot_.pack_start(*pill_, Gtk::PACK_SHRINK);
    pillSlot_.show_all();
  }
  pillSlot_.set_visible(pill_ != nullptr);

  updateComposer();
  afterBuild();
}

void SupportChatScreen::rebuildRows() {
  const SupportChatState& c = *chat_;
  const AppL& l10n = texts();
  clear(earlierSlot_);
  if (c.hasMore()) {
    earlierSlot_.pack_start(
        *Gtk::manage(new ShowEarlierButton(l10n, c.loadingOlder(), [this] { async::spawn(chat_->loadOlderMessages()); })),
        Gtk::PACK_SHRINK);
    earlierSlot_.show_all();
  }
  // The rows are worked out once per change of the messages; their views are made again only
  // when the messages or what the answers' footers show changed.
  const bool sameMessages = rowsFrom_ && *rowsFrom_ == c.messages();
  // Most changes, such as typing or upload progress, leave the rows alone. Returning here keeps
  // the existing row widgets instead of building them all again.
  if (sameMessages && rowsCalling_ == c.callingOperator() && rowsConversation_ == c.conversation()) return;
  if (!sameMessages) {
    rowsFrom_ = c.messages();
    rows_ = chatRowsFor(c.messages());
  }
  rowsCalling_ = c.callingOperator();
  rowsConversation_ = c.conversation();
  clear(rowsBox_);
  // These point at the widgets just deleted, so the list is emptied together with the box.
  messageRows_.clear();
  dividers_ = 0;
  const ConversationMedia media{&container_, apiBaseUrl()};
  const auto& conversation = c.conversation();
  for (const auto& row : rows_) {
    if (row.ticketChanged) {
      rowsBox_.pack_start(*Gtk::manage(new EarlierChatDivider(l10n)), Gtk::PACK_SHRINK);
      ++dividers_;
    }
    Gtk::Widget* footer = nullptr;
    if (row.message.assistant) {
      footer = Gtk::manage(new AssistantAnswerFooter(
          l10n, {.meta = *row.message.assistant,
                 .showCallOperator = showCallOperatorFor(row.message, conversation),
                 .callingOperator = c.callingOperator(),
                 .onOpenSection = [this](const std::string& path) { openAppSection(path); },
                 .onRate = [this, id = row.message.id](const std::string& rating) {
                   // The id is copied into the action, because `rows_` may be replaced before the
                   // user rates the answer.
                   async::spawn(chat_->rateAssistantAnswer(id, rating));
                 },
                 .onCallOperator = [this] { async::spawn(chat_->callOperator()); }}));
    }
    std::function<void()> retry;
    // Only a failed message gets a retry action; for the others the function stays empty.
    if (row.message.status == SupportMessageStatus::error) {
      retry = [this, id = row.message.id] { async::spawn(chat_->retryFailedMessage(id)); };
    }
    auto* view = Gtk::manage(new MessageRow(l10n,
                                            {.message = row.message,
                                             .firstOfGroup = row.firstOfGroup,
                                             .showMeta = row.lastOfGroup,
                                             .onAttachmentLoaded = alive_.handle().guard([this] {
                                               // A loaded attachment can make the list taller. The
                                               // list follows only for a reader near the bottom,
                                               // and while it is still settling settleStep()
                                               // already does that work.
                                               if (!settled_ || !chat_->nearBottom()) return;
                                               view_->afterNextFrame(alive_.handle().guard([this] {
                                                 const auto position = view_->listPosition();
                                                 // Checked again after the frame with the new height,
                                                 // since the reader may have scrolled away in the
                                                 // meantime.
                                                 if (position && position->maxExtent - position->offset < kNearBottomWithin) {
                                                   view_->jumpListTo(position->maxExtent);
                                                 }
                                               }));
                                             }),
                                             .onRetry = std::move(retry),
                                             .footer = footer},
                                            media));
    messageRows_.push_back(view);
    rowsBox_.pack_start(*view, Gtk::PACK_SHRINK);
  }
  rowsBox_.show_all();
}

void SupportChatScreen::rebuildTail() {
  const SupportChatState& c = *chat_;
  const AppL& l10n = texts();
  const auto& t = chatScreenTexts.pick(l10n);
  const auto& conversation = c.conversation();

  clear(noteSlot_);
  note_.reset();
  // The note appears under the messages of a conversation that has ended, worded by who was
  // answering in it.
  if (conversation && !conversation->isOpen && !c.messages().empty()) {
    note_ = std::string(conversation->mode == "assistant" ? t.closedByAssistant : t.ticketClosed);
    noteSlot_.pack_start(*Gtk::manage(new ChatNoteRow(*note_)), Gtk::PACK_SHRINK);
    noteSlot_.show_all();
  }

  // The card is replaced only when its state changes, so a half-filled rating is not lost when
  // another part of the chat changes.
  if (c.ratingCard() != shownRating_) {
    shownRating_ = c.ratingCard();
    clear(ratingSlot_);
    ratingCard_ = nullptr;
    if (shownRating_ == ChatRatingCard::done) {
      ratingSlot_.pack_start(*Gtk::manage(new CsatThanksCard(l10n)), Gtk::PACK_SHRINK);
    } else if (shownRating_ == ChatRatingCard::open) {
      ratingCard_ = Gtk::manage(new TicketRatingCard(
          l10n, {.submit = [this](int rating, std::optional<std::string> comment) {
                   return chat_->submitTicketRating(rating, std::move(comment));
                 },
                 .dismiss = [this] { chat_->dismissTicketRating(); },
                 .expand = [this] { chat_->expandTicketRating(); },
                 .failure = [this](const std::exception_ptr& error) { chat_->ticketRatingFailed(error); }}));
      ratingSlot_.pack_start(*ratingCard_, Gtk::PACK_SHRINK);
    }
    ratingSlot_.show_all();
  }

  const bool starter = c.assistantRoute() && noOpenConversation(conversation) && !c.sending() && !c.assistantPending();
  clear(welcomeSlot_);
  welcome_ = nullptr;
  if (starter) {
    welcome_ = Gtk::manage(new AssistantWelcomeCard(
        l10n, {.onAsk = [this](const std::string& q) { prefillComposer(q); }, .enabled = !c.restricted(), .inList = true}));
    welcomeSlot_.pack_start(*welcome_, Gtk::PACK_SHRINK);
    welcomeSlot_.show_all();
  }

  clear(typingSlot_);
  typing_ = nullptr;
  const std::string base = apiBaseUrl();
  // A pending assistant answer wins over an operator who is typing, so at most one typing row is
  // shown.
  if (c.assistantPending()) {
    typing_ = Gtk::manage(new TypingRow(l10n, true, assistantTypingProfile(conversation), base));
  } else if (c.operatorTyping()) {
    typing_ = Gtk::manage(new TypingRow(
        l10n, false, operatorTypingProfile(c.typingProfile(), headerProfile(conversation, c.assistantRoute())), base));
  }
  if (typing_) {
    typingSlot_.pack_start(*typing_, Gtk::PACK_SHRINK);
    typingSlot_.show_all();
  }
}

// Runs on every edit of the text as well as at the end of rebuild(). It gathers all inputs anew
// and passes them to the panel as one value.
void SupportChatScreen::updateComposer() {
  if (!chat_ || !panel_) return;
  const SupportChatState& c = *chat_;
  const AppL& l10n = texts();
  const auto& t = chatScreenTexts.pick(l10n);
  const auto& conversation = c.conversation();
  const SupportMessage* last = lastAssistantAnswer(c.messages(), conversation, c.assistantPending());
  const bool question = last && last->assistant->answerKind == "question";
  const bool starter = c.assistantRoute() && noOpenConversation(conversation) && !c.sending() && !c.assistantPending();
  SupportComposerInputs inputs;
  inputs.sending = c.sending();
  inputs.uploading = c.uploading();
  inputs.uploadProgress = c.uploadProgress();
  inputs.collectingDiagnostics = c.collectingDiagnostics();
  inputs.pendingAttachments = c.pendingAttachments();
  inputs.attachmentsFull = c.pendingAttachments().size() >= kMaxPendingAttachments;
  const bool hasText = !text::trim(c.composerText()).empty();
  // Blanks alone do not count as text, but an attachment is enough by itself: a blank draft with
  // one finished upload can be sent. A running send, upload or assistant answer blocks it.
  inputs.canSend = (hasText || !c.pendingAttachments().empty()) && !c.sending() && !c.uploading() && !c.assistantPending();
  inputs.question = question;
  inputs.hint = std::string(question ? t.hintQuestion : t.hintMessage);
  inputs.sendLabel = std::string(t.send);
  topics_.clear();
  // The quick topics are for an empty chat without the welcome card, which offers questions of its
  // own.
  if (c.messages().empty() && !starter) {
    topics_ = {{std::string(t.topicCantConnect), std::string(t.topicCantConnect)},
               {std::string(t.topicPayment), std::string(t.topicPayment)},
               {std::string(t.topicSlow), std::string(t.topicSlow)}};
  }
  inputs.quickTopics = topics_;
  wait_ = operatorWaitText(c.operatorWaitSeconds(), appLanguageOf(l10n));
  needPerson_ = openAssistantConversation(conversation);
  if (needPerson_) {
    // The reasons stay open only while the marked answer is still the last one, so a newer message
    // closes them without the mark being cleared.
    const bool whyOpen = last && c.stepsFailedAnswerId() == last->id && last->assistant->answerKind == "steps";
    inputs.needPersonBar = Gtk::manage(new NeedPersonBar(l10n, {.calling = c.callingOperator(),
                                                                .onCall = [this] { onNeedPerson(); },
                                                                .averageReply = wait_,
                                                                .whyOpen = whyOpen,
                                                                .onWhy = [this](AssistantWhyChip chip) { onWhy(chip); },
                                                                .onBack = [this] { chat_->setStepsFailedAnswerId(std::nullopt); }}));
  }
  inputs.bottomPadding = kBottomPadding;
  panel_->update(std::move(inputs));
}

// After an answer made of steps, the first press asks why the steps did not help. After any other
// answer, or none, it calls the operator directly.
void SupportChatScreen::onNeedPerson() {
  const SupportChatState& c = *chat_;
  const SupportMessage* last = lastAssistantAnswer(c.messages(), c.conversation(), c.assistantPending());
  if (last && last->assistant->answerKind == "steps") {
    chat_->setStepsFailedAnswerId(last->id);
    // Opening the reasons changes the bar below the list. A reader at the end is kept there, and
    // one who has scrolled up is not moved.
    if (chat_->nearBottom()) chat_->scrollToEnd();
    return;
  }
  async::spawn(chat_->callOperator());
}

void SupportChatScreen::onWhy(AssistantWhyChip chip) {
  // Cleared first, so the reasons close whichever one was chosen.
  chat_->setStepsFailedAnswerId(std::nullopt);
  if (chip == AssistantWhyChip::human) {
    async::spawn(chat_->callOperator());
    return;
  }
  // A reason without a message of its own sends nothing.
  if (auto message = messageForWhyChip(chip, appLanguageOf(texts()))) {
    async::spawn(chat_->sendSupportMessage(*message, false));
  }
}

void SupportChatScreen::prefillComposer(const std::string& text) {
  if (!chat_) return;
  chat_->setComposerText(prefilledComposerText(text, chat_->composerText()));
  // The new text replaces the buffer's content, so the cursor is put at the end, where the user
  // goes on typing.
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(chat_->composer(), &end);
  gtk_text_buffer_place_cursor(chat_->composer(), &end);
  if (panel_) panel_->composer().field().grab_focus();
}

void SupportChatScreen::openAppSection(const std::string& path) { openInAppPath(*this, path); }

void SupportChatScreen::openKnowledgeBase() {
  // One sheet at a time; the pointer is nulled again when the sheet completes.
  if (sheet_) return;
  auto alive = alive_.handle();
  const AppL& l10n = texts();
  // The result tells two ways of closing apart: true when the user chose to message support, no
  // value for a plain close.
  auto shown = showAppSheet<bool>(
      *this,
      [this, &l10n](ModalCloser<bool> close) -> Gtk::Widget* {
        sheet_ = Gtk::manage(new KnowledgeBaseSheet(
            container_, l10n,
            {.onNodeViewed = [this](const std::string& id) { chat_->addDismissedSuggestion(id); },
             .onMessageSupport = [close] { close(true); },
             .close = [close] { close(std::nullopt); }}));
        return sheet_;
      },
      {.backgroundColor = paletteOf(*this).background});
  shown.onComplete([this, alive](const async::Future<std::optional<bool>>& done) {
    // The sheet lies outside the screen and may complete after the screen is gone, so no member is
    // touched before this check.
    if (!alive) return;
    sheet_ = nullptr;
    // The error is tested before the value is read, and a plain close counts as false. Only the
    // wish to message support moves the focus to the composer.
    if (done.error() || !done.value().value_or(false)) return;
    view_->afterNextFrame(alive_.handle().guard([this] { view_->focusComposer(); }));
  });
}

void SupportChatScreen::startSettling() {
  settling_ = true;
  settled_ = false;
  // Without an earlier end to compare with, the first step cannot mistake a leftover value for a
  // settled list.
  lastEnd_.reset();
  // The monotonic clock keeps the time limit independent of changes to the system time.
  settleStarted_ = g_get_monotonic_time();
  list_.set_opacity(0.0);
  settleSpinner_.show();
  settleSpinner_.show_all_children();
  list_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return settleStep(); });
}

// Runs once per frame and returns true to be called again. Row heights can still change over the
// first frames, so the list is held at its end until that end is the same in two steps running.
// With ends of 900, 1240 and 1240 it finishes on the third step, unless the time limit comes
// first.
bool SupportChatScreen::settleStep() {
  const auto position = view_->listPosition();
  const auto elapsed = std::chrono::microseconds(g_get_monotonic_time() - settleStarted_);
  if (!position) {
    // Not laid out yet: the list has no end to settle at; the bound still holds.
    if (elapsed < kChatSettleAtMost) return true;
    // The limit applies without a layout too, or the list could stay hidden behind the spinner.
    endSettling();
    return false;
  }
  if (position->offset != position->maxExtent) view_->jumpListTo(position->maxExtent);
  const bool still = lastEnd_ && *lastEnd_ == position->maxExtent;
  lastEnd_ = position->maxExtent;
  if (!still && elapsed < kChatSettleAtMost) return true;
  endSettling();
  return false;
}

void SupportChatScreen::endSettling() {
  // Must be cleared before the fade starts, because the fade handler holds the opacity at zero
  // while it is set.
  settling_ = false;
  settled_ = true;
  settleSpinner_.hide();
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kChatListFadeIn));
  if (duration.count() == 0) {
    fade_.setValue(1.0);
    // Set directly as well, so the list becomes visible even if setValue() reports no change from
    // the value the fade was created with.
    list_.set_opacity(1.0);
    return;
  }
  fade_.setDuration(duration);
  fade_.forward(0.0);
}

// Queues follow-up work for after the next frame. A flag for each task keeps repeated rebuilds
// from queuing it twice, and is cleared when the task runs, so later work can be queued again.
void SupportChatScreen::afterBuild() {
  if (!chat_) return;
  if (chat_->ratingCheckDue() && !ratingCheckQueued_) {
    ratingCheckQueued_ = true;
    view_->afterNextFrame(alive_.handle().guard([this] {
      ratingCheckQueued_ = false;
      // The check may have been dealt with during the frame in between, so the condition is asked
      // again.
      if (chat_->ratingCheckDue()) async::spawn(chat_->checkPendingRating());
    }));
  }
  if (container_.read(pendingSupportDiagnosticsProvider) && !diagnosticsQueued_) {
    diagnosticsQueued_ = true;
    view_->afterNextFrame(alive_.handle().guard([this] {
      diagnosticsQueued_ = false;
      takePendingDiagnostics();
    }));
  }
}

void SupportChatScreen::takePendingDiagnostics() {
  if (!get_mapped()) return;  // taken when the chat is shown
  auto value = container_.read(pendingSupportDiagnosticsProvider);
  // Emptied before the text is used, so the same diagnostics are not added twice. The early return
  // above leaves the value in place for the next time the screen is mapped.
  container_.read(pendingSupportDiagnosticsProvider.notifier())->set(std::nullopt);
  if (!value) return;
  // Added to what the user typed, so that a draft is not lost under the label.
  appendToComposer(chat_->composer(), text::trimRight(*value));
  async::spawn(attachDiagnosticsToMessage(*chat_, panel_->composer()));
}

}  // namespace qv
