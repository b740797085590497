/*
 * Takes a guest link that was typed, pasted or handed over by the route, checks it, adds it
 * through the session and then navigates on. Manual entry goes from submit() through
 * runBusyAction() to addFlow(); a handed-over link first passes on_map(), startWithInitialLink()
 * and the sheet of askWithSheet(), and joins the same path when confirmed. The widgets take their
 * state from refresh(), which reads error_, the busy flag of action_ and the stored guest links,
 * so code that changes one of these relies on a refresh() afterwards. The end of the file holds
 * the sheet, the question asked before leaving guest mode, and the list of allowed hosts.
 */
#include "auth/guest/screen/guest_link_screen.h"

#include <gtkmm/clipboard.h>

#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/email/sign_in_screen.h"
#include "auth/session/session_controller.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/fetch/subscription_fetch.h"
#include "locations/guest/guest_link_check.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

// The link as the field can hold it: what is not text (bytes that are no UTF-8, a NUL, which
// would end the field's text there) shows as U+FFFD.
std::string displayable(const std::string& link) {
  std::string text = text::decodeUtf8Lossy(link);
  // The replacement is three bytes without a NUL, so searching on from the same position moves
  // forward: "a", NUL, "b" becomes five bytes.
  for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) text.replace(at, 1, "\uFFFD");
  return text;
}

std::string hostOf(const std::string& link) {
  const auto url = parseSubscriptionUrl(link);
  return url ? url->host : link;
}

}  // namespace

// link_ is built from the member because the parameter has been moved from by then, so
// initialLink_ must be declared before link_. The raw link is kept beside the field's displayable
// copy for the check in startWithInitialLink().
GuestLinkScreen::GuestLinkScreen(state::ProviderContainer& container, AuthNavigation nav,
                                 std::optional<std::string> initialLink)
    : EmailScreenBase(container, std::move(nav), "GuestLinkScreen"),
      initialLink_(std::move(initialLink)),
      link_(Gtk::EntryBuffer::create(displayable(initialLink_.value_or("")))) {
  // Busy changes reach the widgets through this hook.
  action_.changed = [this] { refresh(); };
}

GuestLinkScreen::~GuestLinkScreen() { dropContent(); }

const GuestLinkTexts& GuestLinkScreen::g() const { return guestLinkTexts.pick(appL()); }

std::optional<std::string> GuestLinkScreen::errorText() const { return error_; }

void GuestLinkScreen::buildContent(Gtk::Box& page) {
  const auto push = [this](const std::string& to) { navigation().pushTo(to); };
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  auto* scaffold = Gtk::manage(new AuthScaffold(*column));
  page.pack_start(*scaffold, Gtk::PACK_EXPAND_WIDGET);
  // Without a page beneath this one there is nothing to go back to, so no arrow is shown.
  if (navigation().routeCanPop()) {
    auto* back = Gtk::manage(new AuthIconLink("arrow_back", "", &AppPalette::textPrimary, [this] { leave(); }, 22));
    back->set_tooltip_text(std::string(g().back));
    scaffold->topBar().pack_start(*back, Gtk::PACK_SHRINK);
  }

  column->pack_start(*Gtk::manage(new GlowCard("link", false)), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AuthTitle(std::string(g().title))), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AuthSubtitle(std::string(g().subtitle))), Gtk::PACK_SHRINK);
  // The banners the sign-in screen shows (the data folder's); each takes no room unless its
  // condition holds.
  for (const auto& factory : *container().read(signInBannerFactoriesProvider))
    if (auto* banner = factory ? factory(container(), push) : nullptr) column->pack_start(*Gtk::manage(banner), Gtk::PACK_SHRINK);

  // Made without an action, as is the continue button below; refresh() gives both theirs at the
  // end of the build.
  paste_ = Gtk::manage(new AuthIconLink("content_paste", "", &AppPalette::textSecondary, nullptr, 20));
  paste_->set_tooltip_text(std::string(g().paste));
  linkField_ = Gtk::manage(new AuthTextField({.controller = link_,
                                              .label = std::string(g().fieldLabel),
                                              .hint = "https://",
                                              .leadingIcon = "link",
                                              .keyboardType = KeyboardType::text,
                                              .trailing = paste_,
                                              .onSubmit = [this] { submit(); },
                                              .keyboardAction = KeyboardAction::done,
                                              .onChanged = [this](const std::string&) {
                                                // Editing removes the old error; the test spares a
                                                // refresh() on each keystroke when there is none.
                                                if (error_) setError(std::nullopt);
                                              }}));
  column->pack_start(*linkField_, Gtk::PACK_SHRINK);

  continue_ = Gtk::manage(new AuthPrimaryButton(std::string(g().continueLabel), nullptr));
  column->pack_start(*continue_, Gtk::PACK_SHRINK);

  auto* info = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* infoIcon = Gtk::manage(new IconGlyph("info", 16, &AppPalette::textMuted));
  infoIcon->set_valign(Gtk::ALIGN_START);
  infoIcon->set_hexpand(false);
  infoIcon->set_halign(Gtk::ALIGN_START);
  info->pack_start(*infoIcon, Gtk::PACK_SHRINK);
  auto* infoText = Gtk::manage(new PaletteLabel(std::string(g().info), {.size = 12.5, .colour = &AppPalette::textSecondary}));
  infoText->set_line_wrap(true);
  infoText->set_xalign(0.0f);
  infoText->set_halign(Gtk::ALIGN_FILL);
  infoText->set_hexpand(true);
  info->pack_start(*infoText, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*info, Gtk::PACK_SHRINK);

  accountSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*accountSlot_, Gtk::PACK_SHRINK);
  // refresh() creates the account link only while this is null, so a pointer kept from an earlier
  // build would leave the new slot empty.
  haveAccount_ = nullptr;
  column->pack_start(*Gtk::manage(new TechnicalLogLink(push)), Gtk::PACK_SHRINK);
  refresh();
}

void GuestLinkScreen::onAuthChanged() { refresh(); }

void GuestLinkScreen::refresh() {
  // Session changes and setError() can get here before the content exists; error_ keeps its value
  // and is shown by the refresh() that ends buildContent().
  if (!built() || !linkField_) return;
  const bool isBusy = action_.busy;
  linkField_->setEnabled(!isBusy);
  if (linkField_->errorText() != error_) linkField_->setErrorText(error_);
  // An empty function takes the action away while an add is running; the submit and paste handlers
  // test the busy flag themselves as well.
  paste_->setAction(isBusy ? std::function<void()>() : [this] { pasteFromClipboard(); });
  continue_->setBusy(isBusy);
  continue_->setAction(isBusy ? std::function<void()>() : [this] { submit(); });

  // The "have account" link is offered only while no guest links are stored. It is managed, so
  // removing it from the slot can destroy it, and the pointer has to be cleared along with it.
  const bool guest = container().read(guestLinksProvider).has_value();
  if (guest && haveAccount_) {
    accountSlot_->remove(*haveAccount_);
    haveAccount_ = nullptr;
  } else if (!guest && !haveAccount_) {
    haveAccount_ = Gtk::manage(new AuthTextLink(std::string(g().haveAccount), &AppPalette::textPrimary, nullptr));
    haveAccount_->set_halign(Gtk::ALIGN_CENTER);
    accountSlot_->pack_start(*haveAccount_, Gtk::PACK_SHRINK);
    haveAccount_->show_all();
  }
  if (haveAccount_) {
    haveAccount_->setAction(isBusy ? std::function<void()>() : [this] {
      // Returns to the page beneath if there is one, and opens the login page only when nothing
      // can be popped.
      if (!navigation().popRoute()) navigation().goTo("/login");
    });
  }
}

void GuestLinkScreen::setError(std::optional<std::string> error) {
  error_ = std::move(error);
  refresh();
}

void GuestLinkScreen::start(async::Future<void> work) {
  work_ = std::move(work);
  track(*work_);
}

// Checks the field's text before anything goes to the session: a rejected link only sets the error
// and never makes the screen busy. An accepted one goes on in the form the check returned, not as
// typed.
void GuestLinkScreen::submit() {
  if (action_.busy || !built()) return;
  const auto checked = checkGuestLink(link_->get_text().raw(), container().read(guestLinkAllowedHostsProvider));
  if (const auto* rejection = std::get_if<GuestLinkRejection>(&checked)) {
    setError(std::string(guestLinkRejectionText(appL(), *rejection)));
    return;
  }
  const AppL* texts = &appL();
  std::string link = std::get<std::string>(checked);
  start(runBusyAction(
      action_, alive(), [this, link] { return addFlow(link); },
      [this, texts](const ApiException& e) {
        // Written without setError(), so the field shows it at the next refresh(), such as the one
        // action_.changed triggers. The same goes for error_ in addFlow().
        error_ = apiErrorMessage(*texts, e);
        return *error_;
      }));
}

async::Future<void> GuestLinkScreen::addFlow(std::string link) {
  auto alive = this->alive();
  auto* c = &container();
  error_.reset();
  // Read before adding, because a successful add can itself turn a signed-out user into a guest.
  // The choice of destination at the end depends on the earlier state.
  const bool wasGuest = c->read(guestLinksProvider).has_value();
  auto adding = c->read(sessionProvider.notifier())->addGuestLink(link);
  const std::optional<GuestEntryError> failure = co_await adding;
  if (!alive) co_return;
  if (failure) {
    error_ = std::string(guestEntryErrorText(appL(), *failure));
    co_return;
  }
  // What counts is that the screen was opened with a link, not what the field holds now: an edited
  // link is selected and announced too. For plain manual entry the active subscription is left
  // alone.
  if (initialLink_) {
    std::optional<std::int64_t> id;
    if (const auto links = c->read(guestLinksProvider))
      for (const auto& entry : links->sessions)
        if (entry.link == link) id = entry.id;
    if (id) {
      auto choosing = c->read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(*id, false);
      co_await choosing;
    }
    if (!alive) co_return;
    // Shown before navigating, since the toast host is looked up from this widget, which the
    // navigation may take off the screen.
    if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, std::string(g().added));
  }
  // Someone who was already a guest returns to the page they came from. A first link leads to "/"
  // even when a page lies beneath, so the user does not land back on a sign-in page.
  if (wasGuest && navigation().routeCanPop()) {
    navigation().popRoute();
  } else {
    navigation().goTo("/");
  }
}

void GuestLinkScreen::pasteFromClipboard() {
  if (action_.busy) return;
  auto alive = this->alive();
  get_clipboard("CLIPBOARD")->request_text([this, alive](const Glib::ustring& text) {
    if (!alive) return;
    const std::string trimmed(text::trim(text.raw()));
    if (trimmed.empty() || action_.busy || !get_mapped()) return;
    link_->set_text(trimmed);
    setError(std::nullopt);
    submit();
  });
}

void GuestLinkScreen::on_map() {
  EmailScreenBase::on_map();
  // A widget can be mapped more than once; the flag keeps the question from being asked again when
  // the screen reappears.
  if (!initialLink_ || initialStarted_) return;
  initialStarted_ = true;
  auto alive = this->alive();
  // After the first frame the screen has drawn: the sheet then slides over it.
  add_tick_callback([this, alive](const Glib::RefPtr<Gdk::FrameClock>&) {
    if (alive) startWithInitialLink();
    // Returning false removes the tick callback after its single run.
    return false;
  });
}

void GuestLinkScreen::startWithInitialLink() {
  if (!initialLink_ || !built()) return;
  const auto checked = checkGuestLink(*initialLink_, container().read(guestLinkAllowedHostsProvider));
  if (const auto* rejection = std::get_if<GuestLinkRejection>(&checked)) {
    // The rejection of the link that came, not of what the field shows of it: a NUL would
    // have cut the field's text short of the link, to one that passes the check.
    setError(std::string(guestLinkRejectionText(appL(), *rejection)));
    return;
  }
  start(askWithSheet(std::get<std::string>(checked)));
}

// The link is used only for the host named on the sheet; after a yes, submit() reads and checks
// the field again. A sheet closed without an answer counts as a no and leaves the screen.
async::Future<void> GuestLinkScreen::askWithSheet(std::string link) {
  auto alive = this->alive();
  auto asking = showAddLinkSheet(*this, hostOf(link));
  const std::optional<bool> answer = co_await asking;
  if (!alive) co_return;
  if (answer.value_or(false)) {
    submit();
  } else {
    leave();
  }
}

void GuestLinkScreen::leave() {
  if (!navigation().popRoute()) navigation().goTo("/");
}

// The builder copies the host because it can run after this call has returned, but refers to the
// texts in place, so those must outlive the sheet. The two buttons answer true and false.
async::Future<std::optional<bool>> showAddLinkSheet(const Gtk::Widget& context, const std::string& host) {
  const GuestLinkTexts& t = guestLinkTexts.pick(appLOf(context));
  std::function<Gtk::Widget*(ModalCloser<bool>)> builder = [&t, host](ModalCloser<bool> close) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
    column->set_name("qv-add-link-sheet");
    column->set_border_width(24);
    column->pack_start(*Gtk::manage(new GlowCard("link", false)), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::manage(new AuthTitle(std::string(t.sheetTitle))), Gtk::PACK_SHRINK);
    // A web host, not a mail address: a globe, not an envelope.
    auto* chip = Gtk::manage(new AuthEmailChip(host, "public"));
    chip->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*chip, Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::manage(new AuthSubtitle(std::string(t.sheetHint), true)), Gtk::PACK_SHRINK);
    auto* add = Gtk::manage(new AuthPrimaryButton(std::string(t.add), [close] { close(true); }));
    add->set_name("qv-add-link-add");
    column->pack_start(*add, Gtk::PACK_SHRINK);
    auto* cancel = Gtk::manage(new AuthTextLink(std::string(t.cancel), &AppPalette::textSecondary, [close] { close(false); }));
    cancel->set_name("qv-add-link-cancel");
    cancel->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*cancel, Gtk::PACK_SHRINK);
    auto* frame = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    frame->pack_start(*column, Gtk::PACK_SHRINK);
    frame->show_all();
    return frame;
  };
  return showAppSheet<bool>(context, builder);
}

// Gives true only once leaving guest mode has finished; a failure there reaches the caller as an
// exception. The container is read after the dialog closes, so it must stay alive until then.
async::Future<bool> confirmLeaveGuestMode(const Gtk::Widget& context, state::ProviderContainer& container) {
  const GuestLinkTexts& t = guestLinkTexts.pick(appLOf(context));
  auto asking = showConfirmDialog(context, std::string(t.leaveMessage), std::string(t.leaveConfirm),
                                  {.title = std::string(t.leaveTitle), .destructive = true});
  const bool yes = co_await asking;
  if (!yes) co_return false;
  auto leaving = container.read(sessionProvider.notifier())->leaveGuestMode();
  co_await leaving;
  co_return true;
}

// Shared by this screen's checks and the listener's prompt, so both judge a link by the same
// hosts. A container can override it, as the listener's test does with sub.example.com.
const state::Provider<std::vector<std::string>> guestLinkAllowedHostsProvider =
    state::provider([](state::Ref&) -> std::vector<std::string> { return serviceHostNames(); });

}  // namespace qv
