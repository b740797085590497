#pragma once
// The round account avatar wherever the account shows (the profile, the top bars, the
// settings header), the top bars' avatar button into the profile, the signed-in user's name
// and photo address as providers, and the opener of the legal documents' links.
//
//   auto* avatar = Gtk::manage(new AvatarCircle(container, user.username, 48, user.avatarUrl));
//   auto* button = Gtk::manage(new ProfileTopBarButton(container, push, std::pair{40, 40}));

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include "platform/anim/animation_controller.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

class CounterBadge;

// The signed-in user's name, and photo address; none in every other session state.
extern const state::Provider<std::optional<std::string>> signedInUsernameProvider;
extern const state::Provider<std::optional<std::string>> signedInAvatarUrlProvider;

// The first user-perceived character of the trimmed name, upper-cased; none for a blank name.
std::optional<std::string> avatarInitial(const std::string& name);

// A circle in the inverse fill: the photo (covering it), else the initial or a person icon.
// Without bytes yet the circle stays empty; a photo that fails shows the initial.
class AvatarCircle : public Gtk::DrawingArea {
 public:
  static constexpr std::chrono::milliseconds kFadeIn{160};
  enum class Content { empty, image, initials };

  AvatarCircle(state::ProviderContainer& container, std::string name, int size, std::optional<std::string> url);
  ~AvatarCircle() override;
  Content content() const;
  int size() const { return size_; }
  // The initial shown, or "" for the person icon.
  std::string initial() const { return initial_.value_or(""); }
  // The photo's opacity now (1 when it showed at once).
  double imageOpacity() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void onBytes(bool atOnce);

  state::ProviderContainer* container_;
  std::optional<std::string> initial_;
  int size_;
  std::optional<std::string> url_;
  bool fallback_ = false;
  bool constructed_ = false;
  Glib::RefPtr<Gdk::Pixbuf> image_;
  std::unique_ptr<anim::AnimationController> fade_;
  async::Subscription bytesWatch_;
};

// The avatar in the top bars: 34 px, or the shorter side of a slot fixed in both directions;
// a tap opens "/profile"; the unread count hangs at its corner (never for a guest).
class ProfileTopBarButton : public Gtk::Button {
 public:
  static constexpr int kDefaultSize = 34;

  ProfileTopBarButton(state::ProviderContainer& container, std::function<void(const std::string&)> push,
                      std::optional<std::pair<int, int>> fixedSlot = std::nullopt);
  int avatarSize() const { return size_; }
  // The space the placing screen gives it changed.
  void setFixedSlot(std::optional<std::pair<int, int>> fixedSlot);
  AvatarCircle* avatar() const { return avatar_; }
  // The badge's text; "" without a badge.
  std::string badgeText() const;

 private:
  void rebuild();

  state::ProviderContainer* container_;
  int size_;
  Gtk::Overlay overlay_;
  AvatarCircle* avatar_ = nullptr;
  CounterBadge* badge_ = nullptr;
  async::Subscription nameWatch_, urlWatch_, guestWatch_, unreadWatch_;
  bool unreadWatching_ = false;
};

// Opens an https link; anything else (or a failed launch) is copied, with a toast while the
// screen is shown. Never fails.
async::Future<void> openHttpsLinkOrCopy(const Gtk::Widget& context, std::string link);

}  // namespace qv
