/*
 * Wraps the avatar widget and marks the wrapper for the router, handing over a callback that reads
 * the motion setting afresh.
 */
#include "ui/kit/account_avatar_hero.h"

#include <string>

#include "platform/router/hero.h"
#include "ui/kit/motion.h"

namespace qv {

AccountAvatarHero::AccountAvatarHero(Gtk::Widget& avatar) {
  set_name("AccountAvatarHero");
  add(avatar);
  avatar.show();
  router::markHero(*this, std::string(kTag), [this] { return flightEnabled(); });
}

bool AccountAvatarHero::flightEnabled() const { return !animationsDisabled(*this); }

}  // namespace qv
