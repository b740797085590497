#pragma once
// The account area's front door at "/profile": who is signed in, the balances, the Telegram
// link, the account menu, signing out and deleting the account; for a guest, what guest mode
// is and the ways out of it. It keeps no state: every change of the session rebuilds it.
//
//   auto* screen = new ProfileScreen(container, [router](const std::string& to) { router->push(to); });

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/settings_rows.h"

namespace qv {

class AvatarCircle;
struct ProfileTexts;
class CounterBadge;
struct UserInfo;

using ProfilePush = std::function<void(const std::string&)>;

// A full-width outlined button in the danger colour: a logout icon and the bold label.
class DangerOutlineButton : public Gtk::Button {
 public:
  DangerOutlineButton(std::string label, std::function<void()> action);
};

// The avatar in its shared element, pressable, with a camera badge on its edge.
class AvatarPhotoButton : public Gtk::Button {
 public:
  AvatarPhotoButton(Gtk::Widget& heroAvatar, std::function<void()> tap);
};

class ProfileHeaderCard : public Gtk::Box {
 public:
  ProfileHeaderCard(state::ProviderContainer& container, const UserInfo& user, ProfilePush push, const ProfileTexts& texts);
  AvatarCircle* avatar() const { return avatar_; }
  AvatarPhotoButton* photoButton() const { return photo_; }

 private:
  AvatarCircle* avatar_ = nullptr;
  AvatarPhotoButton* photo_ = nullptr;
  std::optional<async::Future<void>> work_;
};

// The notifications entry with the unread count left of its chevron (none below 1).
class NotificationsRow : public Gtk::Box {
 public:
  NotificationsRow(state::ProviderContainer& container, ProfilePush push, const std::string& title);
  // "" without a badge.
  std::string badgeText() const;

 private:
  void refresh();
  state::ProviderContainer* container_;
  SettingsNavRow* row_ = nullptr;
  CounterBadge* badge_ = nullptr;
  Gtk::Box trailing_{Gtk::ORIENTATION_HORIZONTAL, 0};
  async::Subscription watch_;
};

// "Invite a friend" in inverted colours.
class InviteFriendRow : public Gtk::Button {
 public:
  InviteFriendRow(const std::string& label, std::function<void()> tap);
};

class GuestModeCard : public Gtk::Box {
 public:
  GuestModeCard(ProfilePush push, const ProfileTexts& texts);
};

class SignOutSection : public Gtk::Box {
 public:
  SignOutSection(state::ProviderContainer& container, const std::string& label);

 private:
  std::optional<async::Future<void>> work_;
};

class LeaveGuestModeSection : public Gtk::Box {
 public:
  LeaveGuestModeSection(state::ProviderContainer& container, const std::string& label);

 private:
  std::optional<async::Future<void>> work_;
};

class ProfileScreen : public Gtk::Box {
 public:
  enum class Body { loading, failed, guest, signedIn, notAuthorized };

  ProfileScreen(state::ProviderContainer& container, ProfilePush push);
  ~ProfileScreen() override;
  Body body() const { return body_; }
  // The single line of the loading-failed and not-authorized bodies.
  std::string message() const { return message_ ? message_->plainText() : std::string(); }
  // The signed-in list, top to bottom.
  Gtk::Box& list() { return list_; }
  ProfileHeaderCard* header() const { return header_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void rebuild();
  void buildSignedIn(const UserInfo& user);
  void buildGuest();
  void centred(Gtk::Widget& widget);

  state::ProviderContainer* container_;
  ProfilePush push_;
  const AppL* builtFor_ = nullptr;
  Body body_ = Body::loading;
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 14};
  Gtk::Box slot_{Gtk::ORIENTATION_VERTICAL, 0};
  PaletteLabel* message_ = nullptr;
  ProfileHeaderCard* header_ = nullptr;
  async::Subscription sessionWatch_;
};

}  // namespace qv
