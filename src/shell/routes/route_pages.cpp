#include "shell/routes/route_pages.h"

#include <fmt/format.h>
#include <gtkmm/label.h>

#include <charconv>
#include <memory>

#include "platform/anim/animation_controller.h"
#include "shell/theme/app_theme.h"
#include "ui/kit/fonts.h"
#include "ui/kit/frames.h"
#include "ui/kit/motion.h"
#include "ui/kit/motion_boxes.h"
#include "ui/kit/pushed_page_frame.h"

namespace qv {
namespace {

// The controller is stored on the page under this key. Storing another under the same key destroys
// the one before, so a page that enters again does not keep two.
constexpr const char* kTransitionKey = "qv-page-transition";

PageTransitionKind currentTransitionKind() {
  const auto& theme = appliedAppTheme();
  return theme ? theme->pageTransition : PageTransitionKind::desktop;
}

Gtk::Label* styledLabel(const std::string& text, TextRole role) {
  // The text is set as plain text, not markup, so a "<" in a location or an argument shows as
  // written.
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->get_style_context()->add_class(textRoleClass(role));
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_max_width_chars(40);
  return label;
}

}  // namespace

Gtk::Widget* framedPage(Gtk::Widget* screen) {
  auto* frame = Gtk::manage(new CenteredContentFrame());
  // A framed page is pushed over the tabs: the back arrow leads off it unless it has its own.
  frame->add(*Gtk::manage(new PushedPageFrame(*Gtk::manage(screen))));
  // The frame goes through the unframed wrapper too, so the transition box is the outermost widget
  // of both kinds of page.
  return unframedPage(frame);
}

Gtk::Widget* unframedPage(Gtk::Widget* screen) {
  auto* box = Gtk::manage(new PageTransitionBox(currentTransitionKind()));
  box->add(*Gtk::manage(screen));
  box->show_all();
  return box;
}

router::PageBuilder pageOfKind(router::PageKind kind, router::PageBuilder screen) {
  switch (kind) {
    case router::PageKind::framed:
      // The builder is kept in the closure and called anew for each page, so it must return a
      // fresh widget every time.
      return [screen = std::move(screen)](const router::RouteState& s) { return framedPage(screen(s)); };
    case router::PageKind::unframed:
      return [screen = std::move(screen)](const router::RouteState& s) { return unframedPage(screen(s)); };
    case router::PageKind::plain:
    case router::PageKind::redirect: break;
  }
  // `screen` is moved from only in the two cases that return, so here it still holds the caller's
  // builder.
  return screen;
}

router::PageTransition themePageTransition() {
  return [](Gtk::Widget& entering, const router::RouteState&, router::TransitionDirection direction) {
    auto* box = dynamic_cast<PageTransitionBox*>(&entering);
    if (box == nullptr) return;
    // The box took its kind when it was built, and the theme may have changed since.
    box->setKind(currentTransitionKind());
    // A page uncovered by a pop is already in place; only a page coming in moves.
    if (direction == router::TransitionDirection::pop) {
      box->setProgress(1.0, 0.0, false);
      return;
    }
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        motionDuration(*box, MotionTokens::pageTransition));
    // The cast cuts fractions of a millisecond, so anything under 1 ms also lands here and the
    // page is put straight in its final place.
    if (duration.count() == 0) {
      box->setProgress(1.0, 0.0, false);
      return;
    }
    // The controller lives on the page, so it goes with it.
    auto* controller = new anim::AnimationController(*box, {.duration = duration});
    box->set_data(kTransitionKey, controller, [](gpointer p) { delete static_cast<anim::AnimationController*>(p); });
    controller->signalValueChanged().connect([box, controller] { box->setProgress(controller->value(), 0.0, false); });
    // The page is put at the start of its motion before the controller runs, or it could be drawn
    // once in its final place.
    box->setProgress(0.0, 0.0, false);
    controller->forward(0.0);
  };
}

// Both parameters are moved into members here, so the body must read screenName_ and arguments_.
PendingScreen::PendingScreen(std::string screenName, const router::RouteState& state, Arguments arguments)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), screenName_(std::move(screenName)), arguments_(std::move(arguments)) {
  get_style_context()->add_class("qv-background");
  set_name(screenName_);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
  set_border_width(24);

  auto* icon = Gtk::manage(new Gtk::Label("hourglass_empty"));
  icon->get_style_context()->add_class("qv-icon");
  icon->get_style_context()->add_class("qv-text-faint");
  // Pango counts sizes in 1024ths of a point, so 40 points are written as 40960.
  icon->set_markup(fmt::format("<span size=\"{}\">hourglass_empty</span>", 40 * PANGO_SCALE));
  pack_start(*icon, false, false);
  pack_start(*styledLabel(screenName_, TextRole::titleMedium), false, false);
  pack_start(*styledLabel(state.location(), TextRole::bodySmall), false, false);
  for (const auto& [name, value] : arguments_) {
    pack_start(*styledLabel(fmt::format("{}: {}", name, value.empty() ? "—" : value), TextRole::bodyMedium), false,
               false);
  }
  show_all();
}

long long intParameter(const router::RouteState& state, const char* name) {
  const auto text = state.pathParameter(name).value_or("");
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Parsing stops at the first character that does not fit, so "12a" leaves ptr short of the end
  // and gives 0, as do an empty text and an overflow. "-5" is accepted as -5. A real "0" cannot be
  // told from a failure.
  if (ec != std::errc() || ptr != end || text.empty()) return 0;
  return value;
}

}  // namespace qv
