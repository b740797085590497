/*
 * Lets a signed-in user type a TV's code and have the TV approved. A complete code travels from
 * the entry box through submitTvCode, which parses it, to a coroutine that awaits the approval
 * sheet. Only a result of true shows the toast and leaves the route; any other outcome unlocks the
 * field with the code still in it. The entry's busy flag keeps a second sheet from opening
 * meanwhile, and the coroutines check an alive token after each wait before touching the screen
 * again. The strip above the field follows the subscription list separately, and the route builder
 * turns the path's id into the screen's optional id.
 */
#include "auth/tv/link/link_tv_screen.h"

#include <charconv>
#include <utility>

#include "auth/controls/auth_buttons.h"
#include "auth/tv/link/link_tv_approve_sheet.h"
#include "auth/tv/pairing/tv_pairing_rules.h"
#include "features/subscriptions/state/subscription_state.h"
#include "features/subscriptions/state/subscription_title.h"
#include "platform/router/route_state.h"
#include "service/api/service_endpoint.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/links.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

// The label is managed, so it belongs to whichever container the caller packs it into. The width
// limit gives wrapping a line length to aim at; without it the natural width would be the whole
// text on one line.
PaletteLabel* wrapped(const std::string& value, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(value, style));
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_max_width_chars(40);
  return label;
}

// The host and path of an address without its scheme: "quorvane.com/download".
std::string withoutScheme(const std::string& link) {
  const auto at = link.find("://");
  return at == std::string::npos ? link : link.substr(at + 3);
}

}  // namespace

// ---- LinkTvCodeEntry ----

LinkTvCodeEntry::LinkTvCodeEntry(const TvPairingTexts& t, std::function<void(const std::string&)> submit,
                                 std::function<void()> help)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), submit_(std::move(submit)) {
  set_name("LinkTvCodeEntry");
  set_margin_start(24);
  set_margin_end(24);
  set_margin_top(32);
  set_margin_bottom(32);
  set_halign(Gtk::ALIGN_CENTER);
  // The 48 is the two side margins of 24, so the minimum width is min(420, 432) = 420; -1 leaves
  // the height to the content.
  set_size_request(std::min(420, 480 - 48), -1);

  auto* icon = Gtk::manage(new IconGlyph("tv", 44, &AppPalette::inverseFill));
  icon->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*icon, Gtk::PACK_SHRINK);
  auto* heading = wrapped(std::string(t.enterCode), {.size = 18, .weight = 600});
  heading->set_name("LinkTvHeading");
  pack_start(*heading, Gtk::PACK_SHRINK);

  input_ = Gtk::manage(new CodeInput(CodeInputOptions{
      .length = 8,
      .groupSize = 4,
      .digitsOnly = false,
      .rejectedHint = std::string(t.rejectedCharacter),
      .onChanged =
          [this](const std::string& code) {
            // The box keeps its own copy of the code, from which refresh() decides whether
            // "Continue" can be pressed.
            codeText_ = code;
            refresh();
          },
      .onCompleted =
          [this](const std::string& code) {
            // Stored here too, so the copy is complete before submit_ runs, whether or not
            // onChanged came first.
            codeText_ = code;
            if (submit_) submit_(code);
          },
  }));
  pack_start(*input_, Gtk::PACK_SHRINK);

  // Starts without an action; refresh() gives it one once the code is complete.
  continue_ = Gtk::manage(new AuthPrimaryButton(std::string(t.continueLabel), nullptr));
  continue_->set_name("LinkTvContinue");
  pack_start(*continue_, Gtk::PACK_SHRINK);
  help_ = Gtk::manage(new AuthTextLink(std::string(t.howToSetUp), &AppPalette::textSecondary, std::move(help)));
  help_->set_name("LinkTvHelp");
  help_->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*help_, Gtk::PACK_SHRINK);
  // Focused at once, as soon as it can take the focus.
  input_->entry().signal_map().connect([this] { input_->entry().grab_focus(); });
  // Has to come after both input_ and continue_ are made, since refresh() uses them without a null
  // check.
  refresh();
}

// Besides locking the controls, this sets the flag submitTvCode reads to turn away a second
// submission.
void LinkTvCodeEntry::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

void LinkTvCodeEntry::focusCode() {
  // An insensitive entry can't hold the focus, so after a sheet setBusy(false) must come before
  // this call; otherwise it does nothing.
  auto& entry = input_->entry();
  // Without selecting: the next character adds to the code rather than replacing it.
  if (entry.get_mapped() && entry.is_sensitive()) entry.grab_focus_without_selecting();
}

// Derives the state of both controls from busy_ and codeText_, so it must run after either
// changes.
void LinkTvCodeEntry::refresh() {
  input_->setEnabled(!busy_);
  continue_->setBusy(busy_);
  // Counts characters, not bytes, so the 8 matches the field's length setting even for non-ASCII
  // text.
  const bool ready = !busy_ && g_utf8_strlen(codeText_.c_str(), -1) == 8;
  // The action reads codeText_ when clicked, not when installed. An empty function takes the
  // action away, as with seven characters or while busy.
  continue_->setAction(ready ? [this] {
    if (submit_) submit_(codeText_);
  } : std::function<void()>());
}

// ---- LinkTvSetupHelpSheet ----

LinkTvSetupHelpSheet::LinkTvSetupHelpSheet(const TvPairingTexts& t, std::string downloadPage,
                                           std::function<void()> openDownloads)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14) {
  set_name("LinkTvSetupHelpSheet");
  set_margin_start(20);
  set_margin_end(20);
  set_margin_top(8);
  set_margin_bottom(16);
  pack_start(*wrapped(std::string(t.helpTitle), {.size = 18, .weight = 700}), Gtk::PACK_SHRINK);
  const std::string steps[] = {std::string(t.helpStep1Before) + withoutScheme(downloadPage) + std::string(t.helpStep1After),
                               std::string(t.helpStep2), std::string(t.helpStep3)};
  int n = 0;
  for (const auto& step : steps) {
    ++n;
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* number = Gtk::manage(new PaletteLabel(std::to_string(n), {.size = 12.5, .weight = 700, .colour = &AppPalette::inverseFill}));
    // A 24 by 24 surface with radius 12 is a full circle. Aligned to the start, it stays beside
    // the first line when the step's text wraps.
    auto* circle = Gtk::manage(new TintedSurface());
    circle->setLook({.fill = PaletteColour(&AppPalette::inverseFill).withOpacity(0.12), .radius = 12});
    circle->set_size_request(24, 24);
    circle->add(*number);
    circle->set_valign(Gtk::ALIGN_START);
    row->pack_start(*circle, Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new PaletteLabel(step, {.size = 14, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}));
    label->set_line_wrap(true);
    label->set_xalign(0);
    label->set_max_width_chars(44);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*row, Gtk::PACK_SHRINK);
  }
  auto* open = Gtk::manage(new AuthPrimaryButton(std::string(t.openDownloads), std::move(openDownloads)));
  open->set_name("LinkTvOpenDownloads");
  open->set_margin_top(8);
  pack_start(*open, Gtk::PACK_SHRINK);
  show_all();
}

// ---- LinkTvToSubscriptionScreen ----

LinkTvToSubscriptionScreen::LinkTvToSubscriptionScreen(state::ProviderContainer& container, AuthNavigation nav,
                                                       std::optional<std::int64_t> subscriptionId)
    : EmailScreenBase(container, std::move(nav), "LinkTvToSubscriptionScreen"), subscriptionId_(subscriptionId) {
  // The list may load or change while the screen is open, so the strip is worked out anew on each
  // change.
  listWatch_ = container.listen(subscriptionsOrEmptyProvider, [this](const std::vector<Subscription>&) { renderStrip(); });
}

LinkTvToSubscriptionScreen::~LinkTvToSubscriptionScreen() {
  // The watch is dropped before the content, so a list change can't call renderStrip() on a strip
  // slot being torn down.
  listWatch_ = {};
  dropContent();
}

const TvPairingTexts& LinkTvToSubscriptionScreen::tv() const { return tvPairingTexts.pick(appL()); }

void LinkTvToSubscriptionScreen::buildContent(Gtk::Box& page) {
  page.get_style_context()->add_class("qv-background");
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  bar->set_margin_start(8);
  bar->set_margin_end(16);
  bar->set_margin_top(8);
  bar->set_margin_bottom(8);
  if (navigation().routeCanPop()) {
    auto* back = Gtk::manage(new RoundIconButton("arrow_back", std::string(tv().back), [this] { navigation().popRoute(); }));
    back->set_name("LinkTvBack");
    bar->pack_start(*back, Gtk::PACK_SHRINK);
  }
  auto* title = Gtk::manage(new PaletteLabel(std::string(tv().screenTitle), {.size = 18, .weight = 700}));
  title->set_xalign(0);
  title->set_name("LinkTvTitle");
  bar->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  page.pack_start(*bar, Gtk::PACK_SHRINK);

  stripSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  page.pack_start(*stripSlot_, Gtk::PACK_SHRINK);
  entry_ = Gtk::manage(new LinkTvCodeEntry(
      tv(), [this](const std::string& code) { submitTvCode(code); }, [this] { showLinkTvSetupHelp(); }));
  page.pack_start(*entry_, Gtk::PACK_SHRINK);
  renderStrip();
  page.show_all();
}

void LinkTvToSubscriptionScreen::renderStrip() {
  // The list watch starts in the constructor, so a change can arrive before buildContent has made
  // the slot.
  if (!stripSlot_ || !built()) return;
  std::optional<Subscription> given;
  // A strip needs an id that is in the list and that canLinkTv accepts. An id of 0 from an
  // unreadable path matches no listed subscription unless one has that id, and then no strip is
  // shown.
  if (subscriptionId_)
    for (const auto& s : container().read(subscriptionsOrEmptyProvider))
      if (s.id == *subscriptionId_ && canLinkTv(s)) given = s;
  const std::optional<std::string> title = given ? std::optional(subscriptionTitle(*given, appLanguageOf(appL()))) : std::nullopt;
  // Skips the redraw when the title is unchanged and the slot agrees with it. The second half
  // matters for a freshly built slot: "Home" may be remembered while the slot is still empty, and
  // then it must be drawn.
  if (title == stripTitle_ && !stripSlot_->get_children().empty() == title.has_value()) return;
  stripTitle_ = title;
  // get_children() returns its own vector, so removing while looping doesn't disturb the
  // iteration.
  for (auto* child : stripSlot_->get_children()) stripSlot_->remove(*child);
  if (!title) return;
  auto* strip = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  strip->set_name("LinkTvSubscriptionStrip");
  strip->set_size_request(-1, 50);
  strip->set_halign(Gtk::ALIGN_CENTER);
  auto* caption = Gtk::manage(new PaletteLabel(std::string(tv().stripCaption), {.size = 11.5, .colour = &AppPalette::textMuted}));
  caption->set_ellipsize(Pango::ELLIPSIZE_END);
  auto* name = Gtk::manage(new PaletteLabel(*title, {.size = 13.5, .weight = 600}));
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  strip->pack_start(*caption, Gtk::PACK_SHRINK);
  strip->pack_start(*name, Gtk::PACK_SHRINK);
  stripSlot_->pack_start(*strip, Gtk::PACK_SHRINK);
  stripSlot_->show_all();
}

// Reached both from the last typed character and from "Continue". A code that doesn't parse only
// shows a toast and leaves the field editable.
void LinkTvToSubscriptionScreen::submitTvCode(const std::string& text) {
  if (!entry_ || entry_->busy()) return;
  const auto code = parseTvCode(text, container().read(apiEndpointProvider).siteUrl);
  if (!code) {
    if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, std::string(tv().invalidCode));
    return;
  }
  // Set before the coroutine starts, so the guard above already holds when the sheet begins to
  // open.
  entry_->setBusy(true);
  work_ = openLinkTvApproveSheet(*code);
  track(*work_);
}

async::Future<void> LinkTvToSubscriptionScreen::openLinkTvApproveSheet(std::string code) {
  // The token, the toasts and the text are taken before the wait, because the screen may be gone
  // after it.
  auto alive = this->alive();
  const auto toasts = maybeToastsOf(*this);
  const std::string linked(tv().linked);
  paused_ = true;
  std::optional<bool> result;
  try {
    auto asking = showLinkTvApproveSheet(*this, container(), std::move(code), subscriptionId_);
    result = co_await asking;
  } catch (...) {
    // A sheet that could not open leaves the code in the field.
  }
  // No member may be read before this check.
  if (!alive) co_return;
  if (entry_) entry_->setBusy(false);
  // False for Cancel, none for a dismissed sheet and none after an exception all fall through to
  // resumeLinkTv().
  if (result == true) {
    if (toasts) showToast(*toasts, linked);
    // Popping may remove this screen, so nothing of it is used afterwards.
    navigation().popRoute();
    co_return;
  }
  resumeLinkTv();
}

void LinkTvToSubscriptionScreen::resumeLinkTv() {
  paused_ = false;
  // A sheet took the focus when it opened: typing goes on in the field, as before it.
  if (step_ == LinkTvStep::code && entry_) entry_->focusCode();
}

void LinkTvToSubscriptionScreen::showLinkTvSetupHelp() {
  work_ = runHelp();
  track(*work_);
}

async::Future<void> LinkTvToSubscriptionScreen::runHelp() {
  auto alive = this->alive();
  // Only the camera step pauses for the help; the code step has nothing to stop.
  const bool pausedHere = step_ == LinkTvStep::scan && !paused_;
  if (pausedHere) paused_ = true;
  const TvPairingTexts* t = &tv();
  const std::string page = container().read(tvDownloadPageProvider);
  const Gtk::Widget* where = this;
  // Captures copies and the alive token instead of the screen itself. If the screen is gone when
  // the button is clicked, the link opens with a null widget rather than a dangling one.
  std::function<Gtk::Widget*(ModalCloser<bool>)> builder = [t, page, where, alive](ModalCloser<bool>) -> Gtk::Widget* {
    return Gtk::manage(new LinkTvSetupHelpSheet(*t, page, [page, where, alive] {
      if (const auto uri = parseLinkUri(page)) openExternalLink(*uri, LinkSchemes{"https"}, alive ? where : nullptr).detach();
    }));
  };
  auto showing = showAppSheet<bool>(*this, builder);
  co_await showing;
  if (!alive) co_return;
  if (pausedHere) {
    resumeLinkTv();
  } else if (step_ == LinkTvStep::code && entry_) {
    entry_->focusCode();
  }
}

// ---- route ----

router::PageBuilder linkTvRoutePage(state::ProviderContainer& container,
                                    std::function<std::weak_ptr<router::Router>()> router, bool withId) {
  // Only the pointer is kept, so the container must outlive the page builder.
  auto* c = &container;
  return [c, router, withId](const router::RouteState& s) -> Gtk::Widget* {
    std::optional<std::int64_t> id;
    if (withId) {
      const std::string text = s.pathParameter("id").value_or("");
      std::int64_t value = 0;
      // The whole text must be a number: "12" gives 12, while "12a", an empty id or one too large
      // for 64 bits gives 0. Zero rather than none keeps such a path distinct from "/link-tv".
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      id = (error == std::errc() && end == text.data() + text.size()) ? value : 0;
    }
    return new LinkTvToSubscriptionScreen(*c, AuthNavigation::of(router ? router() : std::weak_ptr<router::Router>()), id);
  };
}

// Uses the first configured host, with a fixed one when the list is empty. The scheme has to stay
// https, the only one the help sheet passes to openExternalLink.
const state::Provider<std::string> tvDownloadPageProvider = state::provider([](state::Ref&) -> std::string {
  const auto& hosts = serviceHostNames();
  return "https://" + (hosts.empty() ? std::string("quorvane.com") : hosts.front()) + "/download";
});

}  // namespace qv
