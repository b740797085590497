/*
 * Asks the user to confirm linking a TV by its code, and sends the approval. The constructor
 * starts a fetch of the request, which ends in the pending or the failed phase; from pending,
 * approve() sends the code with the chosen subscription and closes the sheet with true. State
 * changes are drawn by render(), which rebuilds the whole body, usually from an idle callback.
 * Answers that arrive after the sheet is gone are dropped through the alive handle, which each
 * coroutine takes before its first wait.
 */
#include "auth/tv/link/link_tv_approve_sheet.h"

#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>

#include <tuple>
#include <utility>

#include "auth/controls/auth_buttons.h"
#include "auth/session/auth_api.h"
#include "features/subscriptions/home/subscription_choice_tile.h"
#include "features/subscriptions/state/subscription_state.h"
#include "features/subscriptions/state/subscription_title.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/cards.h"
#include "ui/kit/spinner.h"

namespace qv {

using namespace std::chrono_literals;

// A line telling how long ago the request was made, kept current by a one-second timer that runs
// only while the label is mapped. The texts are held by pointer and must outlive it.
TvLinkRequestAge::TvLinkRequestAge(const AppL& texts, async::WallTime requestedAt)
    : PaletteLabel("", {.size = 12.5, .colour = &AppPalette::textMuted}), texts_(&texts), requestedAt_(requestedAt) {
  set_name("TvLinkRequestAge");
  set_justify(Gtk::JUSTIFY_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(4);
  redraw();
}

void TvLinkRequestAge::redraw() {
  // When there is no text for this age, the label is emptied rather than left with the old words.
  setText(tvLinkRequestAgeText(*texts_, requestedAt_, async::currentClock().now()).value_or(""));
}

void TvLinkRequestAge::on_map() {
  PaletteLabel::on_map();
  // The timer stands still while the label is hidden, so the text may be out of date by now;
  // without this it would stay so for up to a second.
  redraw();
  ticker_ = async::Timer::periodic(1s, [this] { redraw(); });
}

void TvLinkRequestAge::on_unmap() {
  ticker_.cancel();
  PaletteLabel::on_unmap();
}

namespace {

PaletteLabel* text(const std::string& value, PaletteTextStyle style, int marginTop = 0) {
  auto* label = Gtk::manage(new PaletteLabel(value, style));
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_max_width_chars(48);
  label->set_margin_top(marginTop);
  return label;
}

}  // namespace

// The container and the texts are kept as pointers, so both must outlive the sheet. The code is
// moved in, and a missing subscription id means that the caller has named none.
LinkTvApproveSheet::LinkTvApproveSheet(state::ProviderContainer& container, const AppL& texts, std::string userCode,
                                       std::optional<std::int64_t> subscriptionId, ModalCloser<bool> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(&container),
      texts_(&texts),
      t_(&tvPairingTexts.pick(texts)),
      userCode_(std::move(userCode)),
      subscriptionId_(subscriptionId),
      close_(std::move(close)) {
  set_name("LinkTvApproveSheet");
  set_margin_start(20);
  set_margin_end(20);
  set_margin_top(8);
  set_margin_bottom(16);
  // Only a change of what the subscription part shows redraws it.
  const auto redraw = [this](const auto&) {
    // A change may be reported before the body exists, and then there is nothing to redraw.
    if (!body_) return;
    const auto now = choice();
    // Four things stand for the whole subscription part: the id to be sent, whether the picker
    // shows, the given subscription (-1 for none) and the number of choices. News that leaves all
    // four alone causes no redraw.
    const auto shown = std::make_tuple(now.sentId, now.showPicker, now.given ? now.given->id : -1, now.linkable.size());
    if (shown == shownChoice_) return;
    shownChoice_ = shown;
    scheduleRender();
  };
  listWatch_ = container.listen(subscriptionsOrEmptyProvider, redraw);
  currentWatch_ = container.listen(currentSubscriptionProvider, redraw);
  body_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  pack_start(*body_, Gtk::PACK_SHRINK);
  // Last, because the first fetch renders at once and needs the body in place.
  fetch();
}

LinkTvApproveSheet::~LinkTvApproveSheet() = default;

// Worked out anew on each call from the current lists and the user's pick, so it can change while
// the sheet is open.
LinkTvSubscriptionChoice LinkTvApproveSheet::choice() const {
  return chooseLinkTvSubscription(container_->read(subscriptionsOrEmptyProvider), subscriptionId_, picked_,
                                  container_->read(currentSubscriptionProvider));
}

void LinkTvApproveSheet::scheduleRender() {
  // Not from inside a press: the pressed button is among the widgets a render replaces.
  if (renderQueued_) return;
  renderQueued_ = true;
  Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
    // The sheet may be destroyed before the idle callback runs. The flag is looked at again
    // because a direct render in the meantime clears it and has already drawn the latest state.
    if (alive && renderQueued_) render();
  });
}

void LinkTvApproveSheet::fetch() {
  phase_ = Phase::fetching;
  problem_.reset();
  info_.reset();
  // The first call comes from the constructor, where no button is being pressed, so the sheet has
  // its content from the start. Later calls come from the retry button, which the render would
  // replace.
  if (fetches_ == 0) {
    render();
  } else {
    scheduleRender();
  }
  work_ = runFetch();
}

async::Future<void> LinkTvApproveSheet::runFetch() {
  auto alive = alive_.handle();
  // Numbers the fetches so that only the newest may change the sheet: if a retry has made the
  // count 2, the answer to fetch 1 finds 1 != 2 and is dropped.
  const int serial = ++fetches_;
  std::exception_ptr failure;
  std::optional<DeviceApproveInfo> info;
  try {
    auto api = container_->read(authApiProvider.future());
    std::shared_ptr<AuthApi> authApi = co_await api;
    auto looking = DevicePairingApi(authApi).getDeviceLinkRequest(userCode_);
    info = co_await looking;
  } catch (...) {
    failure = std::current_exception();
  }
  // Must come before any member is used, as the sheet may have been destroyed during the waits.
  // The exception is kept in a local for the same reason: it is sorted out only after this check.
  if (!alive || serial != fetches_) co_return;
  if (failure) {
    phase_ = Phase::failed;
    // A request that was found but is no longer pending is shown as a used code.
    problem_ = classifyLinkTvError(failure);
  } else if (info->status != "pending") {
    phase_ = Phase::failed;
    problem_ = LinkTvCodeProblem::used;
  } else {
    phase_ = Phase::pending;
    info_ = std::move(info);
  }
  scheduleRender();
}

void LinkTvApproveSheet::approve() {
  // A second press before the redraw would otherwise send the approval twice.
  if (busy_ || phase_ != Phase::pending) return;
  busy_ = true;
  approveError_.reset();
  // The choice is fixed at the press; a change of the subscription lists during the request does
  // not alter what is sent.
  const auto id = choice().sentId;
  scheduleRender();
  work_ = runApprove(id);
}

async::Future<void> LinkTvApproveSheet::runApprove(std::optional<std::int64_t> id) {
  auto alive = alive_.handle();
  std::exception_ptr failure;
  try {
    auto api = container_->read(authApiProvider.future());
    std::shared_ptr<AuthApi> authApi = co_await api;
    auto approving = DevicePairingApi(authApi).approveDeviceLink(userCode_, id);
    co_await approving;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (!failure) {
    // Closing may destroy the sheet, so nothing of it is touched afterwards. busy_ stays set,
    // which keeps the buttons dead while the sheet goes away.
    close_(true);
    co_return;
  }
  // The phase is still pending, so the link button comes back to life below the error and the user
  // can try again.
  busy_ = false;
  approveError_ = std::string(linkTvProblemText(*texts_, classifyLinkTvError(failure)));
  scheduleRender();
}

void LinkTvApproveSheet::pick(std::int64_t id) {
  // While an approval is on its way the tile marked as chosen must stay the one that was sent.
  if (busy_) return;
  picked_ = id;
  scheduleRender();
}

// Builds the body from nothing out of the current state. The widget pointers are reset first,
// since the managed widgets they point to go away when removed from the box.
void LinkTvApproveSheet::render() {
  renderQueued_ = false;
  for (auto* child : body_->get_children()) body_->remove(*child);
  link_ = nullptr;
  retry_ = nullptr;
  cancel_ = nullptr;
  age_ = nullptr;
  tiles_.clear();
  const bool failed = phase_ == Phase::failed;
  const AppLanguage language = appLanguageOf(*texts_);

  auto* icon = Gtk::manage(failed ? new IconGlyph("error_outline", 40, &AppPalette::danger)
                                  : new IconGlyph("tv", 40, &AppPalette::inverseFill));
  icon->set_halign(Gtk::ALIGN_CENTER);
  body_->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* title = text(std::string(failed ? t_->approveFailedTitle : t_->approveTitle), {.size = 20, .weight = 700}, 8);
  title->set_name("LinkTvApproveTitle");
  body_->pack_start(*title, Gtk::PACK_SHRINK);

  if (phase_ == Phase::fetching) {
    auto* spinner = Gtk::manage(new Spinner(22, 2));
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(8);
    spinner->set_margin_bottom(8);
    body_->pack_start(*spinner, Gtk::PACK_SHRINK);
  }

  if (phase_ == Phase::pending && info_) {
    const std::string name = info_->deviceName.value_or("");
    if (!name.empty()) {
      auto* device = text(name, {.size = 16, .weight = 600}, 12);
      device->set_name("LinkTvDeviceName");
      body_->pack_start(*device, Gtk::PACK_SHRINK);
    }
    // Without a request time that can be read, the age line is left out and the rest of the sheet
    // is unaffected.
    if (const auto at = tvLinkRequestTime(info_->requestedAt)) {
      age_ = Gtk::manage(new TvLinkRequestAge(*texts_, *at));
      body_->pack_start(*age_, Gtk::PACK_SHRINK);
    }
    if (!name.empty())
      body_->pack_start(*text(std::string(t_->nameNote), {.size = 13, .colour = &AppPalette::textMuted}, 12),
                        Gtk::PACK_SHRINK);
    body_->pack_start(*text(std::string(t_->ownTvWarning), {.size = 13, .colour = &AppPalette::textMuted}, 8),
                      Gtk::PACK_SHRINK);

    const auto chosen = choice();
    // Remembers what is being drawn, for the listeners to compare against. It has to be built in
    // the same way as the tuple in the constructor.
    shownChoice_ = std::make_tuple(chosen.sentId, chosen.showPicker, chosen.given ? chosen.given->id : -1, chosen.linkable.size());
    // A subscription that is already settled is shown as a card without a choice; otherwise the
    // picker appears if one is called for. With neither, nothing is shown, though approve() still
    // sends whatever sentId holds.
    if (chosen.given) {
      auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
      auto* caption = Gtk::manage(new PaletteLabel(std::string(t_->stripCaption), {.size = 12, .colour = &AppPalette::textMuted}));
      caption->set_xalign(0);
      auto* subscription = Gtk::manage(new PaletteLabel(subscriptionTitle(*chosen.given, language), {.size = 14, .weight = 600}));
      subscription->set_xalign(0);
      subscription->set_line_wrap(true);
      subscription->set_lines(2);
      subscription->set_ellipsize(Pango::ELLIPSIZE_END);
      column->pack_start(*caption, Gtk::PACK_SHRINK);
      column->pack_start(*subscription, Gtk::PACK_SHRINK);
      auto* card = Gtk::manage(new SurfaceCard(*column, {.insetH = 14, .insetV = 12, .radius = 14}));
      card->set_name("LinkTvSubscriptionCard");
      card->set_margin_top(20);
      body_->pack_start(*card, Gtk::PACK_SHRINK);
    } else if (chosen.showPicker) {
      auto* question = text(std::string(t_->pickerTitle), {.size = 13.5, .colour = &AppPalette::textSecondary}, 20);
      body_->pack_start(*question, Gtk::PACK_SHRINK);
      auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
      list->set_name("LinkTvSubscriptionPicker");
      for (const auto& s : chosen.linkable) {
        const auto id = s.id;
        auto* tile = Gtk::manage(new SubscriptionChoiceTile(s, chosen.sentId == id,
                                                            busy_ ? std::function<void()>() : [this, id] { pick(id); }, language));
        tiles_.push_back(tile);
        list->pack_start(*tile, Gtk::PACK_SHRINK);
      }
      auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
      scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
      scroll->set_propagate_natural_height(true);
      // GTK gives a widget without an allocation a size of 1, so such a height is not believed and
      // 900 is used. The list may take three tenths: 270 of 900, or 240 of 800; beyond that it
      // scrolls.
      const int windowHeight = get_toplevel() && get_toplevel()->get_height() > 1 ? get_toplevel()->get_height() : 900;
      scroll->set_max_content_height(windowHeight * 3 / 10);
      scroll->add(*list);
      scroll->set_margin_top(8);
      body_->pack_start(*scroll, Gtk::PACK_SHRINK);
    }
  }

  if (failed && problem_) {
    auto* problem = text(std::string(linkTvProblemText(*texts_, *problem_)), {.size = 14, .colour = &AppPalette::danger}, 12);
    problem->set_name("LinkTvProblem");
    body_->pack_start(*problem, Gtk::PACK_SHRINK);
    // Only a lost connection offers a retry; for the other problems the sheet leaves just the
    // cancel link.
    if (*problem_ == LinkTvCodeProblem::noConnection) {
      retry_ = Gtk::manage(new AuthPrimaryButton(std::string(t_->retry), [this] { fetch(); }));
      retry_->set_name("LinkTvRetry");
      retry_->set_margin_top(16);
      body_->pack_start(*retry_, Gtk::PACK_SHRINK);
    }
  }

  if (approveError_) {
    auto* error = text(*approveError_, {.size = 14, .colour = &AppPalette::danger}, 12);
    error->set_name("LinkTvApproveError");
    body_->pack_start(*error, Gtk::PACK_SHRINK);
  }

  auto* gap = Gtk::manage(new Gtk::Box());
  gap->set_size_request(-1, 24);
  body_->pack_start(*gap, Gtk::PACK_SHRINK);
  if (phase_ == Phase::pending) {
    link_ = Gtk::manage(new AuthPrimaryButton(std::string(t_->link), busy_ ? std::function<void()>() : [this] { approve(); },
                                              busy_));
    link_->set_name("LinkTvLink");
    link_->set_margin_bottom(8);
    body_->pack_start(*link_, Gtk::PACK_SHRINK);
  }
  // Present in every phase, so there is a way out during the fetch and after a failure, but
  // without an action while an approval is under way.
  cancel_ = Gtk::manage(new AuthTextLink(std::string(t_->cancel), &AppPalette::textSecondary,
                                         busy_ ? std::function<void()>() : [this] { close_(false); }));
  cancel_->set_name("LinkTvCancel");
  cancel_->set_halign(Gtk::ALIGN_CENTER);
  body_->pack_start(*cancel_, Gtk::PACK_SHRINK);
  body_->show_all();
}

async::Future<std::optional<bool>> showLinkTvApproveSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                          std::string userCode,
                                                          std::optional<std::int64_t> subscriptionId) {
  // Looked up before the sheet is built and captured as a pointer; the container is captured by
  // reference. Both must live as long as the sheet does.
  const AppL* texts = &appLOf(context);
  std::function<Gtk::Widget*(ModalCloser<bool>)> builder = [&container, texts, userCode,
                                                            subscriptionId](ModalCloser<bool> close) -> Gtk::Widget* {
    auto* sheet = Gtk::manage(new LinkTvApproveSheet(container, *texts, userCode, subscriptionId, std::move(close)));
    sheet->show_all();
    return sheet;
  };
  return showAppSheet<bool>(context, builder);
}

}  // namespace qv
