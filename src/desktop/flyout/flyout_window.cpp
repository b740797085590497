/*
 * Shows the main window's state in a second window and carries the user's actions back. An
 * incoming channel message reaches the controller, whose state callback runs apply() to refresh
 * theme, language and panel; panel actions, Escape and hiding pass through the controller to its
 * send function, which posts to the main window. After a state, the window's size is checked once
 * a frame has been drawn. Callbacks hold a bare this, so the destructor cuts those tied to the
 * outer window and the frame clock.
 */
#include "desktop/flyout/flyout_window.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "engine/method_channel.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/cairo_extras.h"

namespace qv {

FlyoutWindowApp::FlyoutWindowApp(FlyoutController::Send send)
    : controller_(std::move(send)),
      // The panel starts at the top of its holder, so its allocated height is its natural one.
      reporter_([this](int, int height) { controller_.reportContentHeight(height); }),
      panel_({.connect = [this] { controller_.connect(); },
              .disconnect = [this] { controller_.disconnect(); },
              .openWindow = [this] { controller_.openWindow(); },
              .unlock = [this] { controller_.unlock(); },
              .quit = [this] { controller_.quit(); },
              .selectServer = [this](const std::string& name) { controller_.selectServer(name); }}) {
  // The UI test finds this widget in the tree by this name.
  set_name("FlyoutWindowApp");
  set_app_paintable(true);
  // Without horizontal scrolling the content takes the window's width, so a narrower window wraps
  // text and makes the panel taller.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  reporter_.add(panel_);
  reporter_.set_valign(Gtk::ALIGN_START);
  scroller_.add(reporter_);
  tickers_.add(scroller_);
  motion_.add(tickers_);
  add(motion_);
  controller_.onStateChanged([this] {
    apply();
    checkHeightAfterFrame();
  });
  // Fills the panel from the initial snapshot, so there is something to show before a state
  // arrives; start() comes last, once the callback is in place.
  apply();
  show_all_children();
  controller_.start();
}

FlyoutWindowApp::~FlyoutWindowApp() {
  // The window can outlive its content, and these handlers would then call into a destroyed
  // object.
  for (auto& c : toplevel_) c.disconnect();
  stopFrameWatch();
  alive_.invalidate();
}

void FlyoutWindowApp::checkHeightAfterFrame() {
  // One check covers every state that arrived before the frame.
  if (frameClock_) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj()));
  // Not in a shown window: there is no height to correct.
  if (!clock) return;
  // The reference keeps the clock valid until stopFrameWatch() disconnects from it, even if the
  // widget has left that window.
  frameClock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  afterPaint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                   static_cast<FlyoutWindowApp*>(self)->onFrameDrawn();
                                 }),
                                 this);
  queue_draw();
}

void FlyoutWindowApp::onFrameDrawn() {
  // Makes the watch one-shot and lets the next state arm a new one.
  stopFrameWatch();
  // The measuring box hands over this frame's size in an idle queued during its layout; the
  // check goes after it, so it compares the window with the state's content and not the last.
  Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
    // The content may be destroyed between the frame and this idle call.
    if (!alive) return;
    Gtk::Widget* top = get_toplevel();
    if (!top || !top->get_is_toplevel()) return;
    controller_.checkWindowHeight(top->get_allocated_width(), top->get_allocated_height());
  });
}

void FlyoutWindowApp::stopFrameWatch() {
  // A null frameClock_ means no watch is armed, so repeated calls do nothing.
  if (!frameClock_) return;
  g_signal_handler_disconnect(frameClock_, afterPaint_);
  g_object_unref(frameClock_);
  frameClock_ = nullptr;
  afterPaint_ = 0;
}

void FlyoutWindowApp::apply() {
  const FlyoutSnapshot& s = controller_.snapshot();
  setPaletteScope(*this, s.dark ? AppPalette::dark() : AppPalette::light());
  setAppLScope(*this, flyoutAppL(s.locale));
  motion_.setReduceMotion(s.still);
  tickers_.setEnabled(controller_.shown());
  panel_.show(s);
  // The background comes from the palette in on_draw(), so a theme change needs a repaint here.
  queue_draw();
}

void FlyoutWindowApp::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::EventBox::on_hierarchy_changed(previousToplevel);
  // Handlers on the previous window go first; otherwise moving the content would leave it reacting
  // to a window it is no longer in.
  for (auto& c : toplevel_) c.disconnect();
  toplevel_.clear();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  // Escape anywhere in the window, whatever has the focus.
  toplevel_.push_back(window->signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        if (event->keyval != GDK_KEY_Escape) return false;
        // Escape only reports the closing and hides nothing here; if the window is then hidden,
        // the signal below reports it again.
        controller_.closed();
        return true;
      },
      false));
  toplevel_.push_back(window->signal_hide().connect([this] { controller_.onHidden(); }));
}

bool FlyoutWindowApp::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceArgb(cr, paletteOf(*this).surface);
  cr->paint();
  return Gtk::EventBox::on_draw(cr);
}

namespace {

// The JSON payloads the flyout sends, as channel values.
engine::ChannelValue channelValueOf(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_boolean()) return engine::ChannelValue(value.get<bool>());
  // Integers are tested before is_number(), which accepts them too: 480 stays an int64, which the
  // receiver of a height reads, while 480.5 becomes a double.
  if (value.is_number_integer()) return engine::ChannelValue(value.get<std::int64_t>());
  if (value.is_number()) return engine::ChannelValue(value.get<double>());
  if (value.is_string()) return engine::ChannelValue(value.get<std::string>());
  if (value.is_array()) {
    engine::ChannelList list;
    for (const auto& item : value) list.push_back(channelValueOf(item));
    return engine::ChannelValue(std::move(list));
  }
  engine::ChannelMap map;
  for (const auto& [key, item] : value.items()) map.emplace(engine::ChannelValue(key), channelValueOf(item));
  return engine::ChannelValue(std::move(map));
}

// The channels live as long as the window's content.
struct SubWindowChannels {
  engine::MethodChannel windows;
  engine::MethodChannel events;
  explicit SubWindowChannels(engine::BinaryMessenger& messenger)
      : windows(messenger, engine::kMultiWindowChannel), events(messenger, engine::kWindowEventsChannel) {}
};

}  // namespace

void runSubWindow(engine::AppHost& host, std::int64_t windowId, const std::string& argument) {
  (void)argument;
  if (!host.messenger) return;
  auto channels = std::make_shared<SubWindowChannels>(*host.messenger);
  // The content owns the channels through keep(), and kept_ is destroyed before controller_, so a
  // send during the controller's teardown finds nothing to lock and is dropped. During
  // construction the local pointer keeps them alive.
  std::weak_ptr<SubWindowChannels> weak = channels;
  auto* app = Gtk::manage(new FlyoutWindowApp([weak](const std::string& name, const nlohmann::json& payload) {
    auto live = weak.lock();
    if (!live) return;
    engine::ChannelMap message{{engine::ChannelValue("windowId"), engine::ChannelValue(kMainWindowId)},
                               {engine::ChannelValue("method"), engine::ChannelValue(name)},
                               {engine::ChannelValue("arguments"), channelValueOf(payload)}};
    // Nothing the flyout sends waits for an answer.
    live->windows.invokeMethod("sendMessage", engine::ChannelValue(std::move(message)));
  }));
  channels->events.setMethodCallHandler([app](const engine::MethodCall& call, engine::MethodResult result) {
    if (call.method != "onWindowMessage") return result.notImplemented();
    const auto* from = call.arguments.find("fromWindowId");
    const auto* method = call.arguments.find("method");
    const auto* arguments = call.arguments.find("arguments");
    // The sender id and name must have the right types or the message is skipped, yet it is still
    // answered with success. Arguments that are not a string reach the controller as nullopt.
    const std::int64_t* fromId = from ? from->getIf<std::int64_t>() : nullptr;
    const std::string* name = method ? method->getIf<std::string>() : nullptr;
    if (fromId && name) {
      const std::string* text = arguments ? arguments->getIf<std::string>() : nullptr;
      app->controller().onMessage(*fromId, *name, text ? std::optional<std::string>(*text) : std::nullopt);
    }
    result.success();
  });
  // The channels go with the content, their handler with them.
  app->keep(channels);
  // The constructor showed only the children, so the content itself is shown here.
  app->show();
  engine::setRootWidget(host, GTK_WIDGET(app->gobj()));
}

}  // namespace qv
