#pragma once
// The account avatar's shared-element wrapper: it marks its child as the element under the tag
// "account-avatar" that a page change between the settings header and the profile screen may
// carry across; under reduced motion it is switched off, so pages change without it.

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
