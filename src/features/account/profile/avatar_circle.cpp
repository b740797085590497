/*
 * Derives the username and photo address from the session, draws the round avatar from them, and
 * wraps that avatar in a top-bar button. Photo bytes arrive through avatarBytesProvider: onBytes
 * decodes them into image_ or sets fallback_, content() turns these two into one of three looks,
 * and on_draw paints that look. The button doesn't alter an avatar in place; when the name,
 * address, guest links, unread count or slot size changes, rebuild() replaces the whole content of
 * its overlay. The last function opens a link and awaits the result.
 */
#include "features/account/profile/avatar_circle.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/general.h>
#include <gdkmm/pixbufloader.h>
#include <glibmm/ustring.h>

#include "auth/session/session_controller.h"
#include "desktop/notifications/notification_state.h"
#include "features/account/avatar/avatar_bytes.h"
#include "features/account/profile/profile_texts.h"
#include "platform/intl/intl.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/account_avatar_hero.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/fonts.h"
#include "ui/kit/motion.h"
#include "ui/kit/open_link_or_copy.h"
#include "ui/kit/palette_text.h"

namespace qv {

namespace {

// Null when the session has no value yet or holds another state. The result points into what auth
// holds, so callers keep auth in a local and copy what they need before returning.
const UserInfo* signedInUser(const state::AsyncValue<AuthState>& auth) {
  const AuthState* state = auth.valueOrNull();
  const auto* in = state ? state->as<SignedInAuthState>() : nullptr;
  return in ? &in->user : nullptr;
}

constexpr anim::Cubic kFadeCurve{0.05, 0.7, 0.1, 1.0};

}  // namespace

const state::Provider<std::optional<std::string>> signedInUsernameProvider =
    state::provider([](state::Ref& ref) -> std::optional<std::string> {
      const state::AsyncValue<AuthState> auth = ref.watch(sessionProvider);
      const UserInfo* user = signedInUser(auth);
      return user ? std::optional<std::string>(user->username) : std::nullopt;
    });

const state::Provider<std::optional<std::string>> signedInAvatarUrlProvider =
    state::provider([](state::Ref& ref) -> std::optional<std::string> {
      const state::AsyncValue<AuthState> auth = ref.watch(sessionProvider);
      const UserInfo* user = signedInUser(auth);
      // avatarUrl is itself optional, so an empty result means either no signed-in user or a user
      // without a photo.
      return user ? user->avatarUrl : std::nullopt;
    });

// Works on graphemes rather than bytes, so a letter with combining marks stays whole. For " ann "
// start is 1 and end is 3, the slice is "ann" and the result "A". Upper-casing can lengthen the
// text, as "ß" becomes "SS".
std::optional<std::string> avatarInitial(const std::string& name) {
  const auto start = name.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::nullopt;
  const auto end = name.find_last_not_of(" \t\r\n");
  const std::vector<std::string> characters = intl::graphemes(std::string_view(name).substr(start, end - start + 1));
  if (characters.empty()) return std::nullopt;
  return std::string(Glib::ustring(characters.front()).uppercase());
}

// ---- AvatarCircle ----

AvatarCircle::AvatarCircle(state::ProviderContainer& container, std::string name, int size, std::optional<std::string> url)
    : container_(&container), initial_(avatarInitial(name)), size_(size), url_(std::move(url)) {
  set_name("AvatarCircle");
  // Drawn into its parent's window: a window of its own inside a button would take the button's
  // presses (it selects none, so GDK hands them past the button to the window below).
  set_has_window(false);
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // The fade rests at 1.0, so a photo that needs no animation is opaque from its first draw.
  fade_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{.duration = kFadeIn, .value = 1.0});
  fade_->signalValueChanged().connect([this] { queue_draw(); });
  if (!url_) return;
  // fireImmediately runs the listener inside this call, while constructed_ is still false, so
  // bytes already at hand appear without a fade. Later deliveries find the flag set and may fade
  // in.
  bytesWatch_ = container.listen(
      avatarBytesProvider(*url_), [this](const state::AsyncValue<AvatarBytes>&) { onBytes(!constructed_); },
      {.fireImmediately = true, .onError = [](std::exception_ptr) {}});
  constructed_ = true;
}

// Members go in reverse order of declaration, so bytesWatch_ ends before the fade_ and image_ that
// its callback touches.
AvatarCircle::~AvatarCircle() = default;

void AvatarCircle::onBytes(bool atOnce) {
  const state::AsyncValue<AvatarBytes> bytes = container_->read(avatarBytesProvider(*url_));
  // Both results are cleared first. If neither is set again below, content() reports an empty
  // circle, which is the look while bytes are loading.
  image_.reset();
  fallback_ = false;
  if (const AvatarBytes* data = bytes.valueOrNull(); data && *data && !(*data)->empty()) {
    try {
      auto loader = Gdk::PixbufLoader::create();
      loader->write(reinterpret_cast<const guint8*>((*data)->data()), (*data)->size());
      // close() tells the loader that the data is complete; cut-off data raises its error here,
      // and the catch below turns that into the initial.
      loader->close();
      image_ = loader->get_pixbuf();
    } catch (const Glib::Error&) {
      image_.reset();  // an undecodable photo shows the initial
    }
    fallback_ = !image_;
    // A motion duration of zero skips the fade. The other branch sets 1.0 explicitly, because an
    // earlier fade may have left the value lower.
    if (image_ && !atOnce && motionDuration(*this, kFadeIn).count() > 0) {
      fade_->setValue(0.0);
      fade_->animateTo(1.0, kFadeIn, kFadeCurve);
    } else {
      fade_->setValue(1.0);
    }
  } else if (bytes.hasError() && !bytes.isLoading()) {
    fallback_ = true;
  }
  queue_draw();
}

// A decoded image wins; without an address there is nothing to wait for, so the initial shows at
// once.
AvatarCircle::Content AvatarCircle::content() const {
  if (image_) return Content::image;
  if (!url_ || fallback_) return Content::initials;
  return Content::empty;
}

double AvatarCircle::imageOpacity() const { return image_ ? fade_->value() : 0.0; }

bool AvatarCircle::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double s = size_;
  // Centres the circle when the allocation is larger than asked: 60 px of width for a size of 48
  // gives ox = 6.
  const double ox = (get_allocated_width() - s) / 2.0;
  const double oy = (get_allocated_height() - s) / 2.0;
  cr->save();
  cr->arc(ox + s / 2, oy + s / 2, s / 2, 0, 2 * M_PI);
  cr->clip();
  // The fill goes under every look, so it shows through a photo that is fading in or has
  // transparent parts.
  setSourceArgb(cr, palette.inverseFill);
  cr->paint();
  switch (content()) {
    case Content::empty: break;
    case Content::image: {
      // The larger ratio makes the photo cover the circle, and the clip cuts the excess. A 96x64
      // photo at size 48 gives max(0.5, 0.75) = 0.75, so it is drawn 72x48 and shifted by (48 -
      // 72) / 2 = -12 px across.
      const double scale = std::max(s / image_->get_width(), s / image_->get_height());
      cr->translate(ox + (s - image_->get_width() * scale) / 2, oy + (s - image_->get_height() * scale) / 2);
      cr->scale(scale, scale);
      Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
      cr->paint_with_alpha(fade_->value());
      break;
    }
    case Content::initials: {
      auto layout = create_pango_layout("");
      if (initial_) {
        layout->set_markup(paletteMarkup(*this, {.size = s * 0.4, .weight = 600, .colour = &AppPalette::onInverse}, *initial_));
      } else {
        // The icon is text too: its name set in the icon font, at half the circle's size against
        // 0.4 for a letter.
        layout->set_markup(paletteMarkup(
            *this, {.size = s * 0.5, .colour = &AppPalette::onInverse, .family = std::string(kIconFontFamily)}, "person_outline"));
      }
      int tw = 0, th = 0;
      layout->get_pixel_size(tw, th);
      cr->move_to(ox + (s - tw) / 2.0, oy + (s - th) / 2.0);
      layout->show_in_cairo_context(cr);
      break;
    }
  }
  cr->restore();
  return true;
}

// ---- ProfileTopBarButton ----

ProfileTopBarButton::ProfileTopBarButton(state::ProviderContainer& container, std::function<void(const std::string&)> push,
                                         std::optional<std::pair<int, int>> fixedSlot)
    : container_(&container), size_(fixedSlot ? std::min(fixedSlot->first, fixedSlot->second) : kDefaultSize) {
  set_name("ProfileTopBarButton");
  clearButtonChrome(*this, true);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  add(overlay_);
  signal_clicked().connect([push = std::move(push)] { push("/profile"); });
  // One generic lambda serves providers of different value types, because rebuild() ignores the
  // delivered value and reads everything afresh.
  const auto again = [this](const auto&) { rebuild(); };
  nameWatch_ = container.listen(signedInUsernameProvider, again);
  urlWatch_ = container.listen(signedInAvatarUrlProvider, again);
  guestWatch_ = container.listen(guestLinksProvider, again);
  rebuild();
}

void ProfileTopBarButton::setFixedSlot(std::optional<std::pair<int, int>> fixedSlot) {
  const int size = fixedSlot ? std::min(fixedSlot->first, fixedSlot->second) : kDefaultSize;
  // Slots of 40x36 and 36x50 both give 36, so the avatar is kept and its photo isn't decoded
  // again.
  if (size == size_) return;
  size_ = size;
  rebuild();
}

std::string ProfileTopBarButton::badgeText() const { return badge_ ? badge_->text() : std::string(); }

void ProfileTopBarButton::rebuild() {
  if (overlay_.get_child()) overlay_.remove();
  // Gtk::Bin's remove() takes no argument and hides the container's version, hence the cast. The
  // removed children are managed, so avatar_ and badge_ must be set anew below.
  for (Gtk::Widget* extra : overlay_.get_children()) static_cast<Gtk::Container&>(overlay_).remove(*extra);
  const std::optional<std::string> name = container_->read(signedInUsernameProvider);
  const std::optional<std::string> url = container_->read(signedInAvatarUrlProvider);
  avatar_ = Gtk::manage(new AvatarCircle(*container_, name.value_or(""), size_, url));
  // The square the screen gives is the avatar's own: the badge sits on the circle's top-right
  // corner, over the square's edge, rather than widening the row that holds it.
  overlay_.add(*Gtk::manage(new AccountAvatarHero(*avatar_)));
  badge_ = nullptr;
  const bool guest = container_->read(guestLinksProvider).has_value();
  if (guest) {
    unreadWatch_ = {};
    unreadWatching_ = false;
  } else {
    // Each rebuild passes here, so the flag keeps a single subscription. It is set before
    // listen(), so that a rebuild started from within that call wouldn't subscribe again.
    if (!unreadWatching_) {
      unreadWatching_ = true;
      unreadWatch_ = container_->listen(
          unreadNotificationCountProvider, [this](const auto&) { rebuild(); }, {.onError = [](std::exception_ptr) {}});
    }
    const state::AsyncValue<int> unread = container_->read(unreadNotificationCountProvider);
    const int count = unread.valueOrNull() ? *unread.valueOrNull() : 0;
    if (count > 0) {
      badge_ = Gtk::manage(new CounterBadge(count));
      badge_->set_name("ProfileTopBarBadge");
      badge_->set_halign(Gtk::ALIGN_END);
      badge_->set_valign(Gtk::ALIGN_START);
      badge_->set_size_request(16, -1);
      overlay_.add_overlay(*badge_);
    }
  }
  set_tooltip_text(std::string(profileTexts.pick(findAppLOf(*this)).title));
  overlay_.show_all();
}

// ---- openHttpsLinkOrCopy ----

async::Future<void> openHttpsLinkOrCopy(const Gtk::Widget& context, std::string link) {
  const std::string toast(profileTexts.pick(findAppLOf(context)).linkCopied);
  auto opening = openLinkOrCopyWithToast(context, std::move(link), {"https"}, toast, false);
  co_await opening;
}

}  // namespace qv
