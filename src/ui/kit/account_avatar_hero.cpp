#include "ui/kit/account_avatar_hero.h"

#include "ui/kit/motion.h"

namespace qv {

AccountAvatarHero::AccountAvatarHero(Gtk::Widget& avatar) {
  set_name("AccountAvatarHero");
  add(avatar);
  avatar.show();
}

bool AccountAvatarHero::flightEnabled() const { return !animationsDisabled(*this); }

}  // namespace qv
