/*
 * Reveals a held-back error through a one-shot timer, which calls rebuild, or through update,
 * which does not, since the owner calls it while rebuilding.
 */
#include "ui/kit/parameter_rules.h"

namespace qv {

HomeLoadErrorHold::HomeLoadErrorHold(Gtk::Widget& owner, bool reloading, std::function<void()> rebuild)
    : owner_(owner), rebuild_(std::move(rebuild)), shown_(!reloading) {
  if (shown_) return;
  timer_ = async::Timer::oneShot(kHold, [this] {
    if (!owner_.shown()) return;
    shown_ = true;
    if (rebuild_) rebuild_();
  });
}

void HomeLoadErrorHold::update(bool reloading) {
  if (shown_ || reloading) return;
  timer_.cancel();
  shown_ = true;
}

}  // namespace qv
