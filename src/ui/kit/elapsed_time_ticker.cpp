#include "ui/kit/elapsed_time_ticker.h"

#include <gtkmm/widget.h>

#include <utility>

#include "shell/lifecycle/app_visibility.h"

namespace qv {

using namespace std::chrono_literals;

ElapsedTimeTicker::ElapsedTimeTicker(Gtk::Widget& owner, std::optional<async::WallTime> start,
                                     std::function<void()> rebuild, Options options)
    : owner_(&owner),
      rebuild_(std::move(rebuild)),
      clock_(options.clock ? *options.clock : async::currentClock()),
      start_(start) {
  BoolValueNotifier& foreground = options.foreground ? *options.foreground : appVisibility().isForeground;
  // Computed before the first build, so the first frame already shows the right time.
  if (start_) elapsed_ = clock_.now() - *start_;
  foregroundWatch_ = foreground.listen(alive_.handle().guard([this](bool inFront) { onForeground(inFront); }));
  // Ticker mode coming back on (the widget shown again) recomputes at once.
  mapWatch_ = owner.signal_map().connect([this] {
    recompute();
    if (rebuild_) rebuild_();
  });
  destroyWatch_ = g_signal_connect(owner.gobj(), "destroy", G_CALLBACK(&ElapsedTimeTicker::onOwnerDestroyed), this);
  if (foreground.value()) armTimer();
}

ElapsedTimeTicker::~ElapsedTimeTicker() { release(); }

void ElapsedTimeTicker::release() {
  if (!mounted_) return;
  mounted_ = false;
  alive_.invalidate();
  foregroundWatch_.cancel();
  timer_.cancel();
  mapWatch_.disconnect();
  if (destroyWatch_ != 0) g_signal_handler_disconnect(owner_->gobj(), std::exchange(destroyWatch_, 0));
}

void ElapsedTimeTicker::onOwnerDestroyed(GtkWidget*, gpointer self) {
  auto* ticker = static_cast<ElapsedTimeTicker*>(self);
  ticker->destroyWatch_ = 0;  // the widget is going: nothing to disconnect from later
  ticker->release();
}

bool ElapsedTimeTicker::tickerModeOn() const { return mounted_ && owner_->get_mapped(); }

void ElapsedTimeTicker::recompute() {
  if (start_) elapsed_ = clock_.now() - *start_;
}

void ElapsedTimeTicker::setStart(std::optional<async::WallTime> start) {
  if (!mounted_ || start == start_) return;
  start_ = start;
  if (!start_) return;  // without a start moment the last elapsed time stays
  recompute();
  if (rebuild_) rebuild_();
}

void ElapsedTimeTicker::armTimer() {
  timer_ = async::Timer::periodic(1s, alive_.handle().guard([this] { onTick(); }), clock_);
}

void ElapsedTimeTicker::onForeground(bool foreground) {
  if (!mounted_) return;
  if (!foreground) {
    timer_.cancel();
    return;
  }
  // Back in front: the time jumped while nothing ticked, so show it now and beat from here.
  recompute();
  if (rebuild_ && tickerModeOn()) rebuild_();
  armTimer();
}

void ElapsedTimeTicker::onTick() {
  if (!tickerModeOn() || !start_) return;
  recompute();
  if (rebuild_) rebuild_();
}

}  // namespace qv
