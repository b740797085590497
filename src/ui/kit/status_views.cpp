/*
 * Builds the widgets a screen puts up in place of its data, plus a frame that adds pull-to-refresh
 * to a scrolling list. The views with several forms (error, retry, show more) empty themselves and
 * pack new children when their state changes, so a raw child pointer they keep is valid only until
 * the next rebuild. Palette colours and texts are looked up through the widget itself, so several
 * views read them again when they move to another place in the widget tree. A press in a retry
 * gate travels from the built button to the gate, which redraws first and then runs the owner's
 * action. The refresh frame turns drags and scrolls into one pull distance, and letting go decides
 * between a refresh and hiding the indicator.
 */
#include "ui/kit/status_views.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/label.h>

#include "platform/async/launch.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/connection_gate.h"
#include "ui/kit/haptics.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/motion.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// Without an action the button is still made, but greyed out. Callers that want no button at all
// have to test the action first, as ErrorRetryView does for its retry.
Gtk::Button* textButton(const std::string& label, std::function<void()> action) {
  auto* button = Gtk::manage(new Gtk::Button(label));
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("flat");
  button->get_style_context()->add_class("qv-text-button");
  button->set_halign(Gtk::ALIGN_CENTER);
  if (action) {
    button->signal_clicked().connect(std::move(action));
  } else {
    button->set_sensitive(false);
  }
  return button;
}

// Empties a box before a rebuild. A managed child is not freed by remove() alone, hence the
// delete, so the box may hold only heap-allocated children and each pointer kept to one of them
// must be reset by the caller. get_children() returns a separate list, so removing while looping
// does not disturb the iteration.
void clear(Gtk::Box& box) {
  for (auto* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

// Packs a child at its natural size, shows it and returns it with its own type, so it can be
// adjusted in the same expression. Showing it here matters because a rebuild can come long after
// the parent was shown.
template <class W>
W* packed(Gtk::Box& box, W* widget) {
  box.pack_start(*widget, Gtk::PACK_SHRINK);
  widget->show();
  return widget;
}

}  // namespace

// The error is rethrown because an exception_ptr can only be told apart by catching it. Null is
// handled first, since rethrowing a null pointer is undefined. Handlers are tried from top to
// bottom, so the general ApiException one stays below the narrower kinds and takes what they
// leave.
std::string errorIconName(const std::exception_ptr& error) {
  if (!error) return "bug_report";
  try {
    std::rethrow_exception(error);
  } catch (const ApiNetworkException&) {
    return "cloud_off";
  } catch (const ApiServerException&) {
    return "error_outline";
  } catch (const ApiUnauthorizedException&) {
    return "lock";
  } catch (const ApiException&) {
    return "warning_amber";
  } catch (...) {
    return "bug_report";
  }
}

namespace {
bool isNetworkFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ApiNetworkException&) {
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

// ---- ErrorRetryView ----

ErrorRetryView::ErrorRetryView(std::exception_ptr error, Options options)
    : error_(std::move(error)), options_(std::move(options)) {
  // The error never changes after construction, so its icon is worked out once, while rebuild()
  // makes the message again each time. No gate is known yet, so this first build has no connection
  // button.
  icon_ = errorIconName(error_);
  rebuild();
}

ErrorRetryView::~ErrorRetryView() { gateChanged_.disconnect(); }

// The gate is found from the view's place in the widget tree, so it is looked up again after each
// move. The signal is reconnected only when the gate differs, which keeps a single connection at a
// time. The rebuild runs even with the same gate, because the texts are also looked up through the
// widget.
void ErrorRetryView::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  ConnectionGate* gate = connectionGateOf(*this);
  if (gate != gate_) {
    gateChanged_.disconnect();
    gate_ = gate;
    if (gate_) gateChanged_ = gate_->signalChanged().connect([this] { rebuild(); });
  }
  rebuild();
}

// Replaces all children from the stored error, options and gate. retry_ and check_ are cleared
// right after the children are deleted and stay null unless this pass makes the button, so the
// accessors return either a live button or null.
void ErrorRetryView::rebuild() {
  clear(*this);
  retry_ = nullptr;
  check_ = nullptr;
  message_ = options_.message ? *options_.message : apiErrorMessage(kitAppL(*this), error_);
  const std::string retryLabel = options_.retryLabel.value_or(std::string(kitTextsOf(*this).retry));
  std::optional<ConnectionGate::Action> check;
  // Three conditions must hold together: a network failure, a gate, and an action set on that
  // gate. The action is copied here, and the gate's change signal brings a rebuild when the button
  // has to appear or go.
  if (isNetworkFailure(error_) && gate_ && gate_->action()) check = *gate_->action();

  if (options_.compact) {
    set_orientation(Gtk::ORIENTATION_HORIZONTAL);
    set_spacing(0);
    set_halign(Gtk::ALIGN_FILL);
    set_margin_top(0);
    set_margin_bottom(0);
    set_margin_start(0);
    set_margin_end(0);
    auto* icon = packed(*this, Gtk::manage(new IconGlyph(icon_, 18, &AppPalette::textFaint)));
    icon->set_margin_end(8);
    auto* text = Gtk::manage(new PaletteLabel(message_, {.size = 12.5, .colour = &AppPalette::textMuted}));
    text->set_xalign(0);
    text->set_line_wrap(true);
    // The text takes the spare width, which pushes the buttons to the end of the row.
    pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    text->show();
    if (options_.retry) retry_ = packed(*this, textButton(retryLabel, options_.retry));
    if (check) check_ = packed(*this, textButton(std::string(kitTextsOf(*this).checkConnection), *check));
    return;
  }

  set_orientation(Gtk::ORIENTATION_VERTICAL);
  set_spacing(0);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_margin_top(24);
  set_margin_bottom(24);
  set_margin_start(24);
  set_margin_end(24);
  auto* icon = packed(*this, Gtk::manage(new IconGlyph(icon_, 56, &AppPalette::textMuted)));
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_margin_bottom(12);
  auto* text = packed(*this, Gtk::manage(new PaletteLabel(message_, {.size = 14, .colour = &AppPalette::textSecondary})));
  text->set_justify(Gtk::JUSTIFY_CENTER);
  text->set_line_wrap(true);
  text->set_max_width_chars(40);
  if (options_.retry) {
    retry_ = Gtk::manage(new Gtk::Button(retryLabel));
    retry_->get_style_context()->add_class("suggested-action");
    retry_->set_halign(Gtk::ALIGN_CENTER);
    retry_->set_margin_top(16);
    // Copied rather than moved, because a later rebuild connects the same action to a new button.
    retry_->signal_clicked().connect(options_.retry);
    packed(*this, retry_);
  }
  if (check) {
    check_ = packed(*this, textButton(std::string(kitTextsOf(*this).checkConnection), *check));
    // With a retry button above, the two sit 4 px apart; alone, this button takes the 16 px gap
    // that the retry button would have had below the text.
    check_->set_margin_top(retry_ ? 4 : 16);
  }
}

// ---- RetryGate ----

RetryGate::RetryGate(std::exception_ptr token, std::function<void()> retry, Builder builder)
    : token_(std::move(token)), retry_(std::move(retry)), builder_(std::move(builder)) {
  rebuild();
}

// Two exception pointers are equal when they refer to the same exception object, or are both null;
// an equal message is not enough. pressed_ is never reset, so a new token ends the retrying form
// simply by differing from remembered_. If the retry fails with a newly thrown error, the plain
// form with its button is back.
bool RetryGate::retrying() const { return pressed_ && remembered_ == token_; }

void RetryGate::update(std::exception_ptr token, std::function<void()> retry) {
  token_ = std::move(token);
  retry_ = std::move(retry);
  rebuild();
}

// Calls the builder with the current state and a retry callback that goes through this gate. The
// builder returns a new widget, which the gate manages and deletes at the next rebuild, or null to
// show nothing.
void RetryGate::rebuild() {
  clear(*this);
  auto handle = alive_.handle();
  auto retry = [this, handle] {
    if (!handle.isAlive()) return;
    pressed_ = true;
    remembered_ = token_;
    // The builder's buttons go with the rebuild: run it once the click has been handled.
    auto action = retry_;
    // The action was copied at the press, so an update() that arrives before the idle call does
    // not change what runs. The rebuild comes first so that the retrying form is already up when
    // the action starts. The action comes last because it may update or destroy the gate. The
    // handle is checked again here, as the gate may have gone in between.
    Glib::signal_idle().connect_once([this, handle, action] {
      if (!handle.isAlive()) return;
      rebuild();
      if (action) action();
    });
  };
  if (Gtk::Widget* built = builder_(retrying(), retry)) {
    pack_start(*Gtk::manage(built), Gtk::PACK_EXPAND_WIDGET);
    built->show();
  }
}

// ---- AsyncErrorPanel ----

AsyncErrorPanel::AsyncErrorPanel(std::exception_ptr error, std::function<void()> retry)
    : RetryGate(error, std::move(retry), [error](bool retrying, std::function<void()> again) -> Gtk::Widget* {
        // The button gets the gate's callback, not the owner's retry, so a press is remembered
        // before the owner's action runs.
        if (!retrying) return new ErrorRetryView(error, {.retry = std::move(again)});
        auto* column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
        column->set_halign(Gtk::ALIGN_CENTER);
        column->set_valign(Gtk::ALIGN_CENTER);
        // Empty options leave out the retry button, so a second retry cannot be started from this
        // form.
        column->pack_start(*Gtk::manage(new ErrorRetryView(error, {})), Gtk::PACK_SHRINK);
        auto* ring = Gtk::manage(new Spinner(24, 2.5));
        column->pack_start(*ring, Gtk::PACK_SHRINK);
        column->show_all();
        return column;
      }) {}

// ---- InlineLoadError ----

InlineLoadError::InlineLoadError(std::function<void()> retry) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(6);
  set_margin_bottom(6);
  auto* icon = packed(*this, Gtk::manage(new IconGlyph("cloud_off", 16, &AppPalette::textMuted)));
  icon->set_margin_end(8);
  auto* text = packed(*this, Gtk::manage(new PaletteLabel(std::string(kitTextsOf(*this).didNotLoad),
                                                         {.size = 12.5, .colour = &AppPalette::textMuted})));
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_margin_end(4);
  retry_.set_label(std::string(kitTextsOf(*this).retry));
  retry_.set_relief(Gtk::RELIEF_NONE);
  retry_.get_style_context()->add_class("qv-text-button");
  // Without a retry action the button stays clickable and does nothing, unlike the ones made by
  // textButton.
  if (retry) retry_.signal_clicked().connect(std::move(retry));
  // This button is a member, not a managed child, so retryButton() can return a reference that
  // holds for the row's whole life.
  packed(*this, &retry_);
  // The constructor runs before the row has a parent, so both texts are read again once it is
  // placed in a widget tree.
  signal_hierarchy_changed().connect([this, text](Gtk::Widget*) {
    text->setText(std::string(kitTextsOf(*this).didNotLoad));
    retry_.set_label(std::string(kitTextsOf(*this).retry));
  });
}

// ---- ShowMoreButton ----

ShowMoreButton::ShowMoreButton(PagedListFlags state, std::function<void()> loadMore)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), loadMore_(std::move(loadMore)) {
  set_halign(Gtk::ALIGN_CENTER);
  update(state);
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // Only the ready form has a label of its own to refresh. The loading button holds a ring that
    // a label would replace, and the failed row renews its own texts.
    if (button_ && look_ == Look::ready) button_->set_label(std::string(kitTextsOf(*this).showMore));
  });
}

// The flags are ranked: the end of the list beats a failure, and a failure beats loading. With
// loadMoreFailed and loadingMore both set, the failed row is shown; with reachedEnd also set,
// nothing is.
void ShowMoreButton::update(PagedListFlags state) {
  const Look look = state.reachedEnd      ? Look::nothing
                    : state.loadMoreFailed ? Look::failed
                    : state.loadingMore    ? Look::loading
                                           : Look::ready;
  // An unchanged look keeps its widgets, so repeated updates do not restart the ring or replace a
  // button under the pointer. look_ starts as nothing, so a list that is complete from the outset
  // returns here with an empty box, and other first states go on to build.
  if (look == look_ && (look == Look::nothing ? get_children().empty() : !get_children().empty())) return;
  look_ = look;
  clear(*this);
  button_ = nullptr;
  inline_ = nullptr;
  switch (look) {
    case Look::nothing:
      break;
    case Look::failed:
      // This form leaves button_ null; its retry button is reached through inline_.
      inline_ = packed(*this, Gtk::manage(new InlineLoadError([this] {
                         if (loadMore_) loadMore_();
                       })));
      break;
    case Look::loading: {
      button_ = packed(*this, Gtk::manage(new Gtk::Button()));
      button_->set_relief(Gtk::RELIEF_NONE);
      auto* ring = Gtk::manage(new Spinner(16, 2));
      ring->show();
      button_->add(*ring);
      // Disabled so that a second page cannot be requested while one is loading.
      button_->set_sensitive(false);
      break;
    }
    case Look::ready:
      button_ = packed(*this, textButton(std::string(kitTextsOf(*this).showMore), [this] {
                         if (loadMore_) loadMore_();
                       }));
      break;
  }
}

// ---- EmptyStateView ----

namespace {

// The icon in a circle of the surface fill with a 1 px border.
class IconDisc : public Gtk::DrawingArea {
 public:
  IconDisc(std::string icon, double diameter) : icon_(std::move(icon)), d_(diameter) {
    set_size_request(static_cast<int>(d_), static_cast<int>(d_));
    set_halign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppPalette& p = paletteOf(*this);
    const double w = get_allocated_width(), h = get_allocated_height();
    const double r = std::min({w, h, d_}) / 2;
    // The path is drawn half a pixel inside the edge so that the 1 px border is not cut off. At a
    // diameter of 64, r is 32, the path runs at 31.5 and the border covers 31 to 32.
    cr->arc(w / 2, h / 2, r - 0.5, 0, 2 * M_PI);
    setSourceArgb(cr, p.surface);
    // The path is kept after filling, because the border is stroked along the same circle.
    cr->fill_preserve();
    setSourceArgb(cr, p.border);
    cr->set_line_width(1);
    cr->stroke();
    auto layout = create_pango_layout("");
    layout->set_markup(paletteMarkup(*this, {.size = 0.44 * d_, .colour = &AppPalette::textMuted,
                                             .family = std::string(kIconFamily)},
                                     icon_));
    int lw = 0, lh = 0;
    // The icon is centred by its measured size, which depends on the font. Its font size follows
    // the disc: 0.44 of 64 is 28.16, and of 44 is 19.36.
    layout->get_pixel_size(lw, lh);
    cr->move_to((w - lw) / 2.0, (h - lh) / 2.0);
    setSourceArgb(cr, p.textMuted);
    layout->show_in_cairo_context(cr);
    return false;
  }

 private:
  static constexpr const char* kIconFamily = "Material Icons Outlined";
  std::string icon_;
  double d_;
};

}  // namespace

EmptyStateView::EmptyStateView(std::string icon, std::string title, Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const bool c = options.compact;
  const double d = c ? 44 : 64;
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  packed(*this, Gtk::manage(new IconDisc(std::move(icon), d)))->set_margin_bottom(c ? 10 : 16);
  auto* heading = packed(
      *this, Gtk::manage(new PaletteLabel(
                 title, c ? PaletteTextStyle{.size = 13.5, .weight = 600, .colour = &AppPalette::textSecondary}
                          : PaletteTextStyle{.size = 17, .weight = 700, .letterSpacing = -0.2,
                                             .colour = &AppPalette::textPrimary})));
  heading->set_justify(Gtk::JUSTIFY_CENTER);
  heading->set_line_wrap(true);
  if (options.subtitle) {
    auto* sub = packed(*this, Gtk::manage(new PaletteLabel(*options.subtitle, {.size = c ? 12.5 : 13.5,
                                                                              .lineHeight = 1.4,
                                                                              .colour = &AppPalette::textMuted})));
    sub->set_margin_top(c ? 4 : 6);
    sub->set_justify(Gtk::JUSTIFY_CENTER);
    sub->set_line_wrap(true);
    sub->set_max_width_chars(44);
  }
  // The label decides whether there is a button; without one, the action icon and the action are
  // ignored.
  if (options.actionLabel) {
    button_ = packed(*this, Gtk::manage(new Gtk::Button()));
    button_->get_style_context()->add_class("qv-outlined-stadium");
    button_->set_halign(Gtk::ALIGN_CENTER);
    button_->set_margin_top(c ? 12 : 20);
    auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    if (options.actionIcon) {
      inner->pack_start(*Gtk::manage(new IconGlyph(*options.actionIcon, 17, &AppPalette::textPrimary)), Gtk::PACK_SHRINK);
    }
    inner->pack_start(*Gtk::manage(new PaletteLabel(*options.actionLabel, {.size = 14, .weight = 600})),
                      Gtk::PACK_SHRINK);
    // packed() shows only the button itself, so its contents have to be shown separately.
    inner->show_all();
    button_->add(*inner);
    if (options.action) {
      button_->signal_clicked().connect(std::move(options.action));
    } else {
      button_->set_sensitive(false);
    }
  }
}

// ---- Illustrations ----

EmptyStateIllustration::EmptyStateIllustration(EmptyIllustration kind, double size)
    : PainterView<EmptyIllustrationPainter>(EmptyIllustrationPainter{kind, {}}) {
  set_size_request(static_cast<int>(size), static_cast<int>(size));
  set_halign(Gtk::ALIGN_CENTER);
  restyle();
}

// The painter holds colour values, not a link to the palette, so it is replaced as a whole
// whenever the palette may differ: at construction, on a style change and on a move in the widget
// tree. The kind is carried over from the current painter.
void EmptyStateIllustration::restyle() {
  const AppPalette& p = paletteOf(*this);
  setPainter({painter().kind, {p.inverseFill, p.textSecondary}});
}

void EmptyStateIllustration::on_style_updated() {
  PainterView<EmptyIllustrationPainter>::on_style_updated();
  restyle();
}

void EmptyStateIllustration::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  PainterView<EmptyIllustrationPainter>::on_hierarchy_changed(previousToplevel);
  restyle();
}

IllustratedEmptyState::IllustratedEmptyState(std::string title, EmptyIllustration kind,
                                             std::optional<std::string> subtitle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_margin_top(24);
  set_margin_bottom(24);
  set_margin_start(24);
  set_margin_end(24);
  packed(*this, Gtk::manage(new EmptyStateIllustration(kind, 140)))->set_margin_bottom(16);
  auto* heading = packed(*this, Gtk::manage(new PaletteLabel(title, {.size = 16, .weight = 500})));
  heading->set_justify(Gtk::JUSTIFY_CENTER);
  heading->set_line_wrap(true);
  if (subtitle) {
    auto* sub = packed(*this, Gtk::manage(new PaletteLabel(*subtitle, {.size = 12, .colour = &AppPalette::textSecondary})));
    sub->set_margin_top(4);
    sub->set_justify(Gtk::JUSTIFY_CENTER);
    sub->set_line_wrap(true);
  }
}

// ---- SkeletonList ----

SkeletonList::SkeletonList(int barCount, double barHeight) : count_(std::max(0, barCount)), column_(Gtk::ORIENTATION_VERTICAL, 8) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column_.set_margin_top(16);
  column_.set_margin_bottom(16);
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  for (int i = 0; i < count_; ++i) {
    column_.pack_start(*Gtk::manage(new SkeletonBox(-1, barHeight, 12)), Gtk::PACK_SHRINK);
  }
  column_.show_all();
  add(column_);
}

// ---- RefreshIndicatorFrame ----

std::unique_ptr<RefreshIndicatorFrame> packTitledRefreshColumn(Gtk::Box& page, Gtk::Box& appBar, Gtk::Label& title,
                                                               Gtk::ScrolledWindow& scroller, Gtk::Box& content,
                                                               int contentTop, int contentBottom,
                                                               RefreshIndicatorFrame::Refresh refresh) {
  appBar.set_margin_start(20);
  appBar.set_margin_end(8);
  appBar.set_margin_top(14);
  appBar.set_margin_bottom(10);
  title.set_xalign(0);
  title.set_ellipsize(Pango::ELLIPSIZE_END);
  appBar.pack_start(title, Gtk::PACK_EXPAND_WIDGET);
  page.pack_start(appBar, Gtk::PACK_SHRINK);
  scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  content.set_margin_start(16);
  content.set_margin_end(16);
  content.set_margin_top(contentTop);
  content.set_margin_bottom(contentBottom);
  scroller.add(content);
  auto frame = std::make_unique<RefreshIndicatorFrame>(std::move(refresh), scroller);
  frame->set_vexpand(true);
  page.pack_start(*frame, Gtk::PACK_EXPAND_WIDGET);
  return frame;
}

// Puts the list in the overlay with the indicator above it, then connects two sources of a pull, a
// drag and scroll events. Both feed pull() and end in letGo(). The list is kept by pointer and not
// owned.
RefreshIndicatorFrame::RefreshIndicatorFrame(Refresh refresh, Gtk::ScrolledWindow& list)
    : refresh_(std::move(refresh)), list_(&list), indicator_(28, 2.5, PaletteColour(&AppPalette::inverseFill)) {
  add(list);
  list.show();
  indicator_.set_halign(Gtk::ALIGN_CENTER);
  indicator_.set_valign(Gtk::ALIGN_START);
  // Keeps a show_all() on the page from revealing the indicator; place() alone shows it.
  indicator_.set_no_show_all(true);
  add_overlay(indicator_);
  // Lets clicks and drags on the indicator reach the list beneath it.
  set_overlay_pass_through(indicator_, true);

  // Only the list's own events: a nested list's drag is its own business.
  drag_ = Gtk::GestureDrag::create(list);
  // In the capture phase the gesture sees the events before the widgets inside the list do.
  drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag_->signal_drag_begin().connect([this](double, double) {
    // Decided once, when the drag begins: one that starts further down the list stays an ordinary
    // scroll even if it reaches the top on the way.
    dragging_ = !refreshing_ && atTop();
    pulled_ = 0;
  });
  // dy is the whole distance from where the drag began, so it replaces the earlier pull instead of
  // adding to it. Moving above the starting point counts as 0.
  drag_->signal_drag_update().connect([this](double, double dy) {
    if (!dragging_) return;
    pull(std::max(0.0, dy));
  });
  drag_->signal_drag_end().connect([this](double, double) {
    if (dragging_) letGo();
    dragging_ = false;
  });
  // A cancelled drag puts the indicator away without going through letGo(), but leaves it alone
  // while a refresh is running.
  drag_->signal_cancel().connect([this](GdkEventSequence*) {
    dragging_ = false;
    if (!refreshing_) pull(0);
  });
  list.add_events(Gdk::SMOOTH_SCROLL_MASK | Gdk::SCROLL_MASK);
  list.signal_scroll_event().connect(
      [this](GdkEventScroll* event) {
        // Returning false hands the event on to the list, so it scrolls normally unless it is at
        // the top and scrolled upwards.
        if (refreshing_ || !atTop()) return false;
        double dy = 0;
        if (event->direction == GDK_SCROLL_SMOOTH) {
          dy = event->delta_y;
        } else if (event->direction == GDK_SCROLL_UP) {
          dy = -1;
        } else if (event->direction == GDK_SCROLL_DOWN) {
          dy = 1;
        }
        if (dy >= 0) return false;
        // Scrolling past the top edge pulls; a pause in the scroll lets go.
        pull(pulled_ + (-dy) * 20);
        // A scroll has no release event, so 150 ms without another step stands in for it. Each
        // wheel notch up adds 20: four in quick succession make 80 and start a refresh, while
        // three make 60 and the indicator goes away.
        scrollSettle_ = async::Timer::oneShot(std::chrono::milliseconds(150), [this] { letGo(); });
        return true;
      },
      false);
}

// The gesture's handlers use this frame, so its reference is dropped before the members are
// destroyed.
RefreshIndicatorFrame::~RefreshIndicatorFrame() { drag_.reset(); }

// Half a pixel of tolerance absorbs fractional scroll positions. A list without an adjustment
// counts as being at the top.
bool RefreshIndicatorFrame::atTop() const {
  auto adjustment = list_->get_vadjustment();
  return !adjustment || adjustment->get_value() <= adjustment->get_lower() + 0.5;
}

// Stores the raw distance for letGo() and derives the visible offset at half speed: a pull of 60
// gives 60 * 40 / 80 = 30, and one of 120 would give 60 but is held at 40. A distance of 0 hides
// the indicator.
void RefreshIndicatorFrame::pull(double distance) {
  pulled_ = distance;
  // The indicator follows the pull with resistance and stops at its resting place.
  offset_ = std::min(kIndicatorRest, distance * kIndicatorRest / kTrigger);
  place();
}

void RefreshIndicatorFrame::letGo() {
  // The scroll timer can fire after a drag has already started a refresh; without this test the
  // indicator would be moved or a second refresh begun.
  if (refreshing_) return;
  if (pulled_ >= kTrigger) {
    start();
  } else {
    pull(0);
  }
}

void RefreshIndicatorFrame::start() {
  // Set before the refresh is called, since its future may already be complete and done() must be
  // the last to write the flag.
  refreshing_ = true;
  // Counts refreshes started, whether or not they succeed.
  ++refreshes_;
  offset_ = kIndicatorRest;
  place();
  pressHaptic();
  // The refresh can outlast the frame, so the completion checks the handle before touching any
  // member.
  auto handle = alive_.handle();
  const auto done = [this, handle] {
    if (!handle.isAlive()) return;
    refreshing_ = false;
    pull(0);
  };
  try {
    // Without a refresh function a ready future takes its place, so the indicator still goes away.
    // The completion ignores the result, and a throw from the call itself also ends in done(), so
    // a failed refresh does not leave the frame stuck; reporting the failure is up to the refresh
    // function.
    auto future = refresh_ ? refresh_() : async::makeReady();
    future.onComplete([done](const async::Future<void>&) { done(); });
  } catch (...) {
    done();
  }
}

void RefreshIndicatorFrame::place() {
  if (offset_ <= 0) {
    indicator_.hide();
    return;
  }
  // The offset is where the ring's centre goes, and 14 is half of its 28 px. At rest, 40 - 14 =
  // 26, so the ring spans 26 to 54. The opacity grows along with it: an offset of 30 gives 0.75.
  indicator_.set_margin_top(static_cast<int>(std::lround(offset_ - 14)));
  indicator_.set_opacity(std::min(1.0, offset_ / kIndicatorRest));
  indicator_.show();
}

// ---- SplashScreen ----

SplashScreen::SplashScreen(Gtk::Widget* mark) : mark_(mark), spinner_(20, 2, PaletteColour(&AppPalette::textMuted)) {
  set_app_paintable(true);
  auto* centre = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  centre->set_halign(Gtk::ALIGN_FILL);
  centre->set_valign(Gtk::ALIGN_FILL);
  add(*centre);
  if (mark_) {
    Gtk::manage(mark_);
    mark_->set_halign(Gtk::ALIGN_CENTER);
    mark_->set_valign(Gtk::ALIGN_CENTER);
    add_overlay(*mark_);
  }
  // 82 px below the centre: a zero-height anchor at the centre, then the ring's margin.
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  // A centred widget is centred together with its margin, so a top margin moves it down by only
  // half its size: 164 px gives the 82.
  spinner_.set_margin_top(2 * 82);
  // Needed because show_all_children() below would otherwise show the ring at once.
  spinner_.set_no_show_all(true);
  spinner_.set_opacity(0);
  add_overlay(spinner_);
  set_overlay_pass_through(spinner_, true);
  fade_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  // The controller's value is the single source of the opacity, for the animated fade and for a
  // value set directly.
  fade_->signalValueChanged().connect([this] { spinner_.set_opacity(fade_->value()); });
  show_all_children();
}

// The timer's callback uses this page, so it must not fire once destruction has begun.
SplashScreen::~SplashScreen() { timer_.cancel(); }

void SplashScreen::on_map() {
  Gtk::Overlay::on_map();
  // The delay is counted from the first time the page is mapped; later maps do not start it again.
  if (started_) return;
  started_ = true;
  WidgetRef page(*this);
  timer_ = async::Timer::oneShot(kSpinnerDelay, [this, page] {
    // The reference is asked first, since get_mapped() already uses the page itself.
    if (!page.shown() || !get_mapped()) return;
    showSpinner_ = true;
    // Hidden until now, so its turning costs nothing before.
    spinner_.show();
    const auto fade = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kSpinnerFade));
    // A zero duration leaves nothing to animate, so the ring goes straight to full opacity.
    if (fade.count() == 0) {
      fade_->setValue(1.0);
    } else {
      fade_->setDuration(fade);
      fade_->forward(0.0);
    }
  });
}

// The background is painted before the base class draws the children; the other way round it would
// cover them.
bool SplashScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceArgb(cr, paletteOf(*this).background);
  cr->paint();
  return Gtk::Overlay::on_draw(cr);
}

}  // namespace qv
