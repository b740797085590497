/*
 * Turns each timer, subscription, connection or callback it is given into a closure on one list,
 * which release() empties once, whether called directly or by the destructor.
 */
#include "ui/kit/screen_state.h"

#include <gtkmm/widget.h>

namespace qv {

ScreenState::ScreenState(Gtk::Widget& owner) : owner_(&owner) {}

ScreenState::~ScreenState() { release(); }

void ScreenState::own(async::Timer timer) {
  // std::function needs a copyable callable; sharing the timer gives it one even if the timer
  // itself can only be moved.
  auto held = std::make_shared<async::Timer>(std::move(timer));
  releases_.push_back([held] { held->cancel(); });
}

void ScreenState::own(async::Subscription subscription) {
  auto held = std::make_shared<async::Subscription>(std::move(subscription));
  releases_.push_back([held] { held->cancel(); });
}

void ScreenState::own(sigc::connection connection) {
  releases_.push_back([connection]() mutable { connection.disconnect(); });
}

void ScreenState::onRemoval(std::function<void()> release) {
  if (release) releases_.push_back(std::move(release));
}

void ScreenState::release() {
  if (!mounted_) return;
  mounted_ = false;
  alive_.invalidate();
  // Newest first: what was made last depends on what was made before it.
  auto releases = std::move(releases_);
  releases_.clear();
  for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
}

}  // namespace qv
