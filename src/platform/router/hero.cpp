#include "platform/router/hero.h"

#include <gtkmm/container.h>

#include <cmath>

#include <glibmm/main.h>

#include "platform/anim/animation_scale.h"
#include "platform/anim/curve.h"

namespace qv::router {

namespace {

constexpr const char* kTagKey = "qv-hero-tag";
constexpr const char* kMayFlyKey = "qv-hero-may-fly";
constexpr const char* kFlightKey = "qv-hero-flight";
// The standard easing of a shared element's flight.
constexpr anim::Cubic kFlightCurve{0.4, 0.0, 0.2, 1.0};
// Frames a flight waits for its destination's bounds before it gives up.
constexpr int kFramesToWaitForDestination = 10;

bool mayFly(Gtk::Widget& widget) {
  auto* fn = static_cast<std::function<bool()>*>(g_object_get_data(G_OBJECT(widget.gobj()), kMayFlyKey));
  return !fn || !*fn || (*fn)();
}

// The widget's bounds in `overlay`'s coordinates; none when they cannot be found.
std::optional<Gdk::Rectangle> boundsIn(Gtk::Widget& widget, Gtk::Overlay& overlay) {
  int x = 0, y = 0;
  if (!widget.get_realized() || !widget.translate_coordinates(overlay, 0, 0, x, y)) return std::nullopt;
  const int w = widget.get_allocated_width(), h = widget.get_allocated_height();
  if (w <= 1 || h <= 1) return std::nullopt;
  return Gdk::Rectangle(x, y, w, h);
}

void watchWeakly(GtkWidget*& slot) {
  if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
}

void unwatch(GtkWidget*& slot) {
  if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = nullptr;
}

}  // namespace

void markHero(Gtk::Widget& widget, std::string tag, std::function<bool()> fly) {
  g_object_set_data_full(G_OBJECT(widget.gobj()), kTagKey, g_strdup(tag.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(widget.gobj()), kMayFlyKey, new std::function<bool()>(std::move(fly)),
                         [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

std::string heroTag(Gtk::Widget& widget) {
  const auto* tag = static_cast<const char*>(g_object_get_data(G_OBJECT(widget.gobj()), kTagKey));
  return tag ? tag : "";
}

Gtk::Widget* findHero(Gtk::Widget& root) {
  if (!root.get_mapped()) return nullptr;
  if (!heroTag(root).empty()) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : container->get_children())
      if (auto* hit = findHero(*child)) return hit;
  return nullptr;
}

HeroFlight* HeroFlight::over(Gtk::Overlay& overlay) {
  return static_cast<HeroFlight*>(g_object_get_data(G_OBJECT(overlay.gobj()), kFlightKey));
}

HeroFlight* HeroFlight::start(Gtk::Overlay& overlay, Gtk::Widget& source, Gtk::Widget& destination) {
  if (heroTag(source).empty() || heroTag(source) != heroTag(destination)) return nullptr;
  if (anim::animationScale() <= 0 || !mayFly(source) || !mayFly(destination)) return nullptr;
  const auto from = boundsIn(source, overlay);
  if (!from) return nullptr;
  if (auto* earlier = over(overlay)) earlier->land();
  auto* flight = Gtk::manage(new HeroFlight(overlay, source, *from, destination));
  overlay.add_overlay(*flight);
  overlay.set_overlay_pass_through(*flight, true);
  flight->show();
  return flight;
}

HeroFlight::HeroFlight(Gtk::Overlay& overlay, Gtk::Widget& source, Gdk::Rectangle from, Gtk::Widget& destination)
    : overlay_(GTK_WIDGET(overlay.gobj())),
      source_(GTK_WIDGET(source.gobj())),
      destination_(GTK_WIDGET(destination.gobj())),
      from_(from),
      flight_(*this, {.duration = std::chrono::milliseconds(kHeroFlightMs)}) {
  set_halign(Gtk::ALIGN_FILL);
  set_valign(Gtk::ALIGN_FILL);
  watchWeakly(overlay_);
  watchWeakly(source_);
  watchWeakly(destination_);
  g_object_set_data(G_OBJECT(overlay_), kFlightKey, this);
  // Neither element shows in its place while the flight carries it.
  source.set_opacity(0);
  destination.set_opacity(0);
  flight_.signalValueChanged().connect([this] { queue_draw(); });
  flight_.signalStatusChanged().connect([this](anim::AnimationStatus s) {
    if (s == anim::AnimationStatus::completed) land();
  });
  // The destination is laid out in a frame to come: take off once it has its bounds.
  waitTick_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(gobj()),
      [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
        auto* flight = static_cast<HeroFlight*>(self);
        if (!flight->tryTakeOff()) return G_SOURCE_CONTINUE;
        flight->waitTick_ = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

HeroFlight::~HeroFlight() {
  // A flight destroyed with its page or window lands nothing: the elements go too, or are
  // shown again here.
  if (waitTick_ && gobj()) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), waitTick_);
  if (!landed_) {
    if (source_) gtk_widget_set_opacity(source_, 1);
    if (destination_) gtk_widget_set_opacity(destination_, 1);
  }
  if (overlay_ && g_object_get_data(G_OBJECT(overlay_), kFlightKey) == this)
    g_object_set_data(G_OBJECT(overlay_), kFlightKey, nullptr);
  unwatch(overlay_);
  unwatch(source_);
  unwatch(destination_);
}

bool HeroFlight::tryTakeOff() {
  if (landed_) return true;
  if (!destination_) {
    land();
    return true;
  }
  if (!overlay_) return false;
  const auto to = boundsIn(*Glib::wrap(destination_), *Glib::wrap(GTK_OVERLAY(overlay_)));
  if (!to) {
    // A destination that never gets a place of its own (hidden, or laid out at no size) must
    // not leave both elements invisible: the pages then change without a flight.
    if (++framesWaited_ >= kFramesToWaitForDestination) land();
    return landed_;
  }
  to_ = *to;
  snapshot_ = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, to_.get_width(), to_.get_height());
  auto cr = Cairo::Context::create(snapshot_);
  // Drawn as it looks in its place, with the styles of the page it lands on.
  gtk_widget_set_opacity(destination_, 1);
  gtk_widget_draw(destination_, cr->cobj());
  gtk_widget_set_opacity(destination_, 0);
  flight_.animateTo(1.0, std::chrono::milliseconds(kHeroFlightMs), kFlightCurve);
  queue_draw();
  return true;
}

Gdk::Rectangle HeroFlight::currentBounds() const {
  if (!snapshot_) return Gdk::Rectangle(0, 0, 0, 0);
  const double t = flight_.value();
  auto lerp = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return Gdk::Rectangle(lerp(from_.get_x(), to_.get_x()), lerp(from_.get_y(), to_.get_y()),
                        lerp(from_.get_width(), to_.get_width()), lerp(from_.get_height(), to_.get_height()));
}

bool HeroFlight::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!snapshot_ || landed_) return true;
  const auto r = currentBounds();
  cr->save();
  cr->translate(r.get_x(), r.get_y());
  cr->scale(static_cast<double>(r.get_width()) / to_.get_width(), static_cast<double>(r.get_height()) / to_.get_height());
  cr->set_source(snapshot_, 0, 0);
  cr->paint();
  cr->restore();
  return true;
}

void HeroFlight::land() {
  if (landed_) return;
  landed_ = true;
  if (source_) gtk_widget_set_opacity(source_, 1);
  if (destination_) gtk_widget_set_opacity(destination_, 1);
  if (overlay_ && g_object_get_data(G_OBJECT(overlay_), kFlightKey) == this)
    g_object_set_data(G_OBJECT(overlay_), kFlightKey, nullptr);
  hide();
  // Not from inside its own frame or signal; the connection ends if the flight goes first.
  Glib::signal_idle().connect(sigc::mem_fun(*this, &HeroFlight::leaveOverlay));
}

bool HeroFlight::leaveOverlay() {
  // Managed: leaving the overlay drops its last reference.
  if (auto* parent = get_parent()) static_cast<Gtk::Container*>(parent)->remove(*this);
  return false;
}

}  // namespace qv::router
