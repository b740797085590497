/*
 * Builds the profile page from the session state. ProfileScreen listens to sessionProvider, and
 * each change runs rebuild(), which empties the page and fills it for one of five cases: failed,
 * loading, signed in, guest or not authorized. The signed-in and guest cases fill list_ inside the
 * scroller, while the others centre a single widget in slot_. Cards and rows get their data when
 * they are constructed and send taps out through the push callback as route strings; only the
 * notifications row here refreshes itself, from the unread count. Actions that run asynchronously
 * keep their future in a work_ member of the widget that started them.
 */
#include "features/account/profile/profile_screen.h"

#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include "auth/guest/screen/guest_link_screen.h"
#include "auth/session/session_controller.h"
#include "desktop/notifications/notification_state.h"
#include "features/account/bot_link/telegram_link_card.h"
#include "features/account/photo/avatar_photo_flow.h"
#include "features/account/profile/avatar_circle.h"
#include "features/account/profile/profile_texts.h"
#include "features/account/screens/scheduled_deletion_card.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/account_avatar_hero.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/spinner.h"

namespace qv {

namespace {

std::string str(std::string_view text) { return std::string(text); }

// For text of unknown length, such as a username or an email: it is cut with an ellipsis instead
// of wrapping or forcing the card wider.
PaletteLabel* oneLine(std::string text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), style));
  label->set_xalign(0.0f);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  return label;
}

}  // namespace

// ---- DangerOutlineButton ----

DangerOutlineButton::DangerOutlineButton(std::string label, std::function<void()> action) {
  set_name("DangerOutlineButton");
  clearButtonChrome(*this);
  // The surface has an outline and no fill, so what lies behind the button shows through. The
  // outline takes the danger colour at 0.4 opacity, while the icon and label use it in full.
  auto* surface = Gtk::manage(new TintedSurface(
      {.outline = PaletteColour(&AppPalette::danger).withOpacity(0.4), .radius = 14}));
  surface->setInsets(16, 13);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  // The row is centred as a unit, so the icon stays next to the label when the button is stretched
  // to the page's width.
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*Gtk::manage(new IconGlyph("logout", 18, &AppPalette::danger)), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new PaletteLabel(std::move(label), {.size = 14, .weight = 700, .colour = &AppPalette::danger})),
                  Gtk::PACK_SHRINK);
  surface->add(*row);
  add(*surface);
  signal_clicked().connect(std::move(action));
}

// ---- AvatarPhotoButton ----

AvatarPhotoButton::AvatarPhotoButton(Gtk::Widget& heroAvatar, std::function<void()> tap) {
  set_name("AvatarPhotoButton");
  clearButtonChrome(*this, true);
  auto* overlay = Gtk::manage(new Gtk::Overlay());
  // The avatar is the overlay's main child and so sets its size; the camera badge is laid over the
  // bottom right corner without making the button larger.
  overlay->add(heroAvatar);
  auto* badge = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surface),
                                               .outline = PaletteColour(&AppPalette::border),
                                               .radius = 9}));
  badge->setInsets(2, 2);
  badge->add(*Gtk::manage(new IconGlyph("photo_camera", 12, &AppPalette::textPrimary)));
  badge->set_halign(Gtk::ALIGN_END);
  badge->set_valign(Gtk::ALIGN_END);
  overlay->add_overlay(*badge);
  // The badge lies above the avatar, so without pass-through it could take the pointer events that
  // fall on it, and a press on the camera wouldn't reach the button.
  overlay->set_overlay_pass_through(*badge, true);
  add(*overlay);
  signal_clicked().connect(std::move(tap));
}

// ---- ProfileHeaderCard ----

ProfileHeaderCard::ProfileHeaderCard(state::ProviderContainer& container, const UserInfo& user, ProfilePush push,
                                     const ProfileTexts& t)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("ProfileHeaderCard");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));

  auto* who = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  avatar_ = Gtk::manage(new AvatarCircle(container, user.username, 48, user.avatarUrl));
  // Fixed for the life of this card. When the session delivers a user with or without a photo,
  // ProfileScreen builds a new card, and with it a new value.
  const bool hasPhoto = user.avatarUrl.has_value();
  state::ProviderContainer* c = &container;
  photo_ = Gtk::manage(new AvatarPhotoButton(*Gtk::manage(new AccountAvatarHero(*avatar_)), [this, c, hasPhoto] {
    // A click handler can't await, so the future is stored in work_, which lives on after the
    // handler returns, and is then detached. The container is captured as a plain pointer, so it
    // has to outlive this card.
    work_ = openAvatarActions(*photo_, *c, hasPhoto);
    work_->detach();
  }));
  photo_->set_tooltip_text(str(t.changePhoto));
  // The button holds only a picture and an icon, so the accessible name gives screen readers the
  // same words that the tooltip shows.
  photo_->get_accessible()->set_name(str(t.changePhoto));
  photo_->set_valign(Gtk::ALIGN_CENTER);
  who->pack_start(*photo_, Gtk::PACK_SHRINK);
  auto* names = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  names->set_valign(Gtk::ALIGN_CENTER);
  names->pack_start(*oneLine(user.username, {.size = 17, .weight = 600}), Gtk::PACK_SHRINK);
  names->pack_start(*oneLine(user.email, {.size = 13, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
  who->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*who, Gtk::PACK_SHRINK);

  auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  // Equal widths keep the two tiles matched however long either amount is.
  tiles->set_homogeneous(true);
  auto* balance = Gtk::manage(new MetricTile({.caption = str(t.balance),
                                               .value = formatRubles(user.balance),
                                               .captionIcon = "account_balance_wallet",
                                               .boxed = true,
                                               .actionIcon = "add",
                                               .actionTooltip = str(t.topUp),
                                               .action = [push] { push("/balance"); }}));
  balance->set_name("BalanceTile");
  auto* bonuses = Gtk::manage(new MetricTile({.caption = str(t.bonuses),
                                               .value = formatRubles(user.bonusBalance),
                                               .captionIcon = "stars",
                                               .boxed = true,
                                               .actionIcon = "north_east",
                                               .actionTooltip = str(t.withdrawals),
                                               .action = [push] { push("/withdrawals"); }}));
  bonuses->set_name("BonusTile");
  tiles->pack_start(*balance, Gtk::PACK_EXPAND_WIDGET);
  tiles->pack_start(*bonuses, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*tiles, Gtk::PACK_SHRINK);

  column->pack_start(*Gtk::manage(new InviteFriendRow(str(t.inviteFriend), [push] { push("/referrals"); })), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new SurfaceCard(*column)), Gtk::PACK_SHRINK);
}

// ---- NotificationsRow ----

NotificationsRow::NotificationsRow(state::ProviderContainer& container, ProfilePush push, const std::string& title)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(&container) {
  set_name("NotificationsRow");
  // The row shows trailing_, a member box that refresh() fills and empties. The badge can thus
  // change while the row itself stays in place.
  row_ = Gtk::manage(new SettingsNavRow({.icon = "notifications_none",
                                         .title = title,
                                         .tap = [push] { push("/notifications"); },
                                         .trailing = &trailing_}));
  pack_start(*row_, Gtk::PACK_SHRINK);
  watch_ = container.listen(unreadNotificationCountProvider, [this](const auto&) { refresh(); },
                            {.onError = [](std::exception_ptr) {}});
  // Sets the first badge; later ones come from the watch above.
  refresh();
}

std::string NotificationsRow::badgeText() const { return badge_ ? badge_->text() : std::string(); }

// Replaces the badge rather than updating it. A count going from 3 to 0 removes the old badge and
// returns early with badge_ null, so badgeText() gives "". A missing value counts as 0, so loading
// or failing without an earlier count shows no badge.
void NotificationsRow::refresh() {
  const state::AsyncValue<int> unread = container_->read(unreadNotificationCountProvider);
  const int count = unread.valueOrNull() ? *unread.valueOrNull() : 0;
  if (badge_) {
    // The badge is managed, so removing it from its only container also ends its life; the pointer
    // is cleared right after so that nothing reads it.
    trailing_.remove(*badge_);
    badge_ = nullptr;
  }
  if (count < 1) return;
  badge_ = Gtk::manage(new CounterBadge(count));
  badge_->set_valign(Gtk::ALIGN_CENTER);
  trailing_.pack_start(*badge_, Gtk::PACK_SHRINK);
  // New GTK 3 widgets start hidden, and the page's own show_all() has usually run long before this
  // badge is made.
  badge_->show_all();
}

// ---- InviteFriendRow ----

InviteFriendRow::InviteFriendRow(const std::string& label, std::function<void()> tap) {
  set_name("InviteFriendRow");
  clearButtonChrome(*this);
  // The row inverts the page's colours: the text colour is the fill, and the background colour
  // draws the text and icons. The contrast therefore follows whichever palette is active.
  auto* tile = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::textPrimary), .radius = 14}));
  tile->setInsets(14, 12);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->pack_start(*Gtk::manage(new IconGlyph("person_add", 20, &AppPalette::background)), Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new PaletteLabel(label, {.size = 14, .weight = 700, .colour = &AppPalette::background}));
  text->set_xalign(0.0f);
  // The label takes the spare width, which keeps the arrow at the far end.
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*Gtk::manage(new IconGlyph("arrow_forward", 20, &AppPalette::background)), Gtk::PACK_SHRINK);
  tile->add(*row);
  add(*tile);
  signal_clicked().connect(std::move(tap));
}

// ---- GuestModeCard ----

GuestModeCard::GuestModeCard(ProfilePush push, const ProfileTexts& t) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("GuestModeCard");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  // A radius of 20 on the 40x40 square requested below makes a circle; change the two together.
  auto* icon = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh), .radius = 20}));
  icon->set_name("GuestLinkIcon");
  icon->set_size_request(40, 40);
  auto* glyph = Gtk::manage(new IconGlyph("link", 20, &AppPalette::textPrimary));
  glyph->set_halign(Gtk::ALIGN_CENTER);
  icon->add(*glyph);
  icon->set_valign(Gtk::ALIGN_CENTER);
  head->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* names = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  names->pack_start(*oneLine(str(t.guestMode), {.size = 17, .weight = 600}), Gtk::PACK_SHRINK);
  auto* subtitle = Gtk::manage(new PaletteLabel(str(t.guestSubtitle), {.size = 12.5, .colour = &AppPalette::textMuted}));
  subtitle->set_xalign(0.0f);
  // Unlike the one-line title above, the explanations wrap, so longer translations grow the card
  // downwards and stay readable in full.
  subtitle->set_line_wrap(true);
  names->pack_start(*subtitle, Gtk::PACK_SHRINK);
  head->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new PaletteLabel(str(t.guestText), {.size = 13, .colour = &AppPalette::textSecondary}));
  text->set_xalign(0.0f);
  text->set_line_wrap(true);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  auto* create = Gtk::manage(new PrimaryButton(str(t.createAccount), [push] { push("/register"); }));
  create->set_name("CreateAccountButton");
  column->pack_start(*create, Gtk::PACK_SHRINK);
  // The choice for people who already have an account is a bare text button, which leaves the
  // filled button above as the main action. Both only push a route and change nothing in the
  // session.
  auto* have = Gtk::manage(new Gtk::Button());
  have->set_name("HaveAccountButton");
  clearButtonChrome(*have);
  have->add(*Gtk::manage(new PaletteLabel(str(t.haveAccount), {.size = 13.5, .weight = 600})));
  have->signal_clicked().connect([push] { push("/login"); });
  column->pack_start(*have, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new SurfaceCard(*column)), Gtk::PACK_SHRINK);
}

// ---- the two sections ----

SignOutSection::SignOutSection(state::ProviderContainer& container, const std::string& label)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("SignOutSection");
  state::ProviderContainer* c = &container;
  pack_start(*Gtk::manage(new DangerOutlineButton(label, [this, c] {
               // No confirmation: the router's redirects take the user on from the new state.
               work_ = c->read(sessionProvider.notifier())->signOut();
               // As in the header card, the future stays in the member because the click handler
               // itself can't wait for it.
               work_->detach();
             })),
             Gtk::PACK_SHRINK);
}

LeaveGuestModeSection::LeaveGuestModeSection(state::ProviderContainer& container, const std::string& label)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("LeaveGuestModeSection");
  state::ProviderContainer* c = &container;
  pack_start(*Gtk::manage(new DangerOutlineButton(label, [this, c] {
               // The widget and container are passed as parameters, not captured. The lambda
               // object is a temporary that dies at the end of this statement, so captures would
               // dangle once the coroutine had suspended, whereas parameters are kept in the
               // coroutine's frame. The wrapper also drops the result of the question, which
               // leaves a plain Future<void> for work_.
               work_ = [](Gtk::Widget& self, state::ProviderContainer& container) -> async::Future<void> {
                 auto asking = confirmLeaveGuestMode(self, container);
                 co_await asking;
               }(*this, *c);
               work_->detach();
             })),
             Gtk::PACK_SHRINK);
}

// ---- ProfileScreen ----

ProfileScreen::ProfileScreen(state::ProviderContainer& container, ProfilePush push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(&container), push_(std::move(push)) {
  set_name("ProfileScreen");
  get_style_context()->add_class("qv-background");
  title_.setStyle({.size = 20, .weight = 700});
  title_.set_xalign(0.0f);
  title_.set_margin_start(20);
  title_.set_margin_top(14);
  title_.set_margin_bottom(10);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(slot_, Gtk::PACK_EXPAND_WIDGET);
  // No sideways scrolling: the content must fit the page's width, and only its height may
  // overflow.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  list_.set_margin_start(16);
  list_.set_margin_end(16);
  list_.set_margin_bottom(24);
  // list_ stays inside the scroller for good. Rebuilds change the list's children and decide
  // whether the scroller itself is in slot_.
  scroller_.add(list_);
  sessionWatch_ = container.listen(sessionProvider, [this](const auto&) { rebuild(); },
                                   {.onError = [](std::exception_ptr) {}});
  // The first build happens before the screen can have a parent, so its texts may be provisional;
  // on_hierarchy_changed() corrects them.
  rebuild();
}

ProfileScreen::~ProfileScreen() = default;

// Runs when the screen enters or leaves a window, which is when the lookup of its texts may give
// another answer. A rebuild follows only if texts are found and differ from those used last, so
// leaving a window without finding any keeps the page as it is.
void ProfileScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* texts = findAppLOf(*this);
  if (texts && texts != builtFor_) rebuild();
}

void ProfileScreen::centred(Gtk::Widget& widget) {
  widget.set_halign(Gtk::ALIGN_CENTER);
  widget.set_valign(Gtk::ALIGN_CENTER);
  // Expanding gives the widget's cell all of slot_, and the two alignments then place it in the
  // middle of that space.
  slot_.pack_start(widget, Gtk::PACK_EXPAND_WIDGET);
}

// Starts from nothing each time, so no widget carries over data from the previous state. The texts
// are looked up first because everything built below, including the two build methods, uses
// builtFor_.
void ProfileScreen::rebuild() {
  builtFor_ = findAppLOf(*this);
  const ProfileTexts& t = profileTexts.pick(builtFor_);
  title_.setText(str(t.title));
  // This takes out the scroller as well, but it is a member and survives. Its list is therefore
  // emptied separately, or the old cards would still be there when the scroller returns.
  for (Gtk::Widget* child : slot_.get_children()) slot_.remove(*child);
  for (Gtk::Widget* child : list_.get_children()) list_.remove(*child);
  // Both point at managed widgets that the loops above have just removed, so they are cleared
  // before a branch sets the one it needs.
  message_ = nullptr;
  header_ = nullptr;
  const state::AsyncValue<AuthState> auth = container_->read(sessionProvider);
  const AuthState* state = auth.valueOrNull();
  // An error replaces the page only when there is no value. If a reload fails but the last state
  // is still held, the page goes on showing that state.
  if (auth.hasError() && !state) {
    body_ = Body::failed;
    // apiErrorMessage needs a real set of texts, so English stands in when none has been found for
    // this widget.
    const AppL& texts = builtFor_ ? *builtFor_ : *appLEn();
    message_ = Gtk::manage(new PaletteLabel(str(t.errorPrefix) + apiErrorMessage(texts, auth.error()),
                                            {.size = 14, .colour = &AppPalette::textSecondary}));
    message_->set_line_wrap(true);
    centred(*message_);
  } else if (!state || (auth.isLoading() && !state)) {
    body_ = Body::loading;
    centred(*Gtk::manage(new Spinner(28)));
  } else if (const auto* in = state->as<SignedInAuthState>()) {
    body_ = Body::signedIn;
    buildSignedIn(in->user);
    slot_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  } else if (state->is<GuestAuthState>()) {
    body_ = Body::guest;
    buildGuest();
    slot_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  } else {
    body_ = Body::notAuthorized;
    message_ = Gtk::manage(new PaletteLabel(str(t.notAuthorized), {.size = 14, .colour = &AppPalette::textSecondary}));
    centred(*message_);
  }
  // Shows the widgets just added, which start hidden. Starting from slot_ also reaches the list,
  // but only when the scroller has been packed into it.
  slot_.show_all();
}

// user refers to data held by the local auth in rebuild(), so it is valid only during this call.
// Handlers that run later must not capture it; those here capture push and route strings instead.
void ProfileScreen::buildSignedIn(const UserInfo& user) {
  const ProfileTexts& t = profileTexts.pick(builtFor_);
  const ProfilePush push = push_;
  // A scheduled deletion puts its card at the top and also leaves out the delete button at the
  // bottom, so the page shows exactly one of the two.
  if (user.deletionScheduled) {
    list_.pack_start(*Gtk::manage(new ScheduledDeletionCard(*container_, user.deletionScheduled->notBefore)), Gtk::PACK_SHRINK);
  }
  header_ = Gtk::manage(new ProfileHeaderCard(*container_, user, push, t));
  list_.pack_start(*header_, Gtk::PACK_SHRINK);
  list_.pack_start(*Gtk::manage(new TelegramLinkCard(*container_, user.email)), Gtk::PACK_SHRINK);
  auto* caption = Gtk::manage(new SectionCaption(str(t.general)));
  caption->set_margin_top(6);
  list_.pack_start(*caption, Gtk::PACK_SHRINK);
  // to is kept as a bare pointer in the tap handler. That works because the routes passed below
  // are string literals, which last as long as the program; a temporary string's c_str() would
  // dangle by the first tap.
  const auto row = [push](const char* icon, std::string_view title, const char* to) -> Gtk::Widget* {
    return Gtk::manage(new SettingsNavRow({.icon = icon, .title = str(title), .tap = [push, to] { push(to); }}));
  };
  // The notifications row is its own class because its badge changes while the page stays up; the
  // other four rows are fixed and come from the helper.
  list_.pack_start(*Gtk::manage(new SettingsCard({Gtk::manage(new NotificationsRow(*container_, push, str(t.notifications))),
                                                  row("article", t.news, "/news"), row("card_giftcard", t.gifts, "/gifts"),
                                                  row("alternate_email", t.changeEmail, "/account/email"),
                                                  row("lock_outline", t.changePassword, "/change-password")})),
                   Gtk::PACK_SHRINK);
  list_.pack_start(*Gtk::manage(new SignOutSection(*container_, str(t.signOut))), Gtk::PACK_SHRINK);
  if (!user.deletionScheduled) {
    auto* remove = Gtk::manage(new Gtk::Button());
    remove->set_name("DeleteAccountButton");
    clearButtonChrome(*remove);
    remove->add(*Gtk::manage(new PaletteLabel(str(t.deleteAccount), {.size = 13.5, .weight = 500, .colour = &AppPalette::textMuted})));
    remove->set_halign(Gtk::ALIGN_CENTER);
    remove->signal_clicked().connect([push] { push("/account/delete"); });
    list_.pack_start(*remove, Gtk::PACK_SHRINK);
  }
}

// Guests get no header, so header_ stays null from rebuild(), and leaving guest mode takes the
// place of signing out.
void ProfileScreen::buildGuest() {
  const ProfileTexts& t = profileTexts.pick(builtFor_);
  list_.pack_start(*Gtk::manage(new GuestModeCard(push_, t)), Gtk::PACK_SHRINK);
  list_.pack_start(*Gtk::manage(new LeaveGuestModeSection(*container_, str(t.leaveGuestMode))), Gtk::PACK_SHRINK);
}

}  // namespace qv
