#pragma once
// The account avatar's shared element: under the tag "account-avatar" it flies between the
// settings header and the profile screen when the router changes between them (see
// platform/router/hero.h); under reduced motion it is switched off, so pages change without it.

#include <gtkmm/bin.h>

#include <string_view>

namespace qv {

class AccountAvatarHero : public Gtk::Bin {
 public:
  static constexpr std::string_view kTag = "account-avatar";
  explicit AccountAvatarHero(Gtk::Widget& avatar);
  std::string_view tag() const { return kTag; }
  // Whether a page change may fly the avatar now (off while animations are disabled).
  bool flightEnabled() const;
};

}  // namespace qv
