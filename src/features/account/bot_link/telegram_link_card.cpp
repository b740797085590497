/*
 * Draws the account card that links Telegram and keeps it in step with telegramLinkStatusProvider.
 * Each status change goes through onStatus(), which may show a toast, and then refresh(), which
 * picks the pill, subtitle and body; showBody() hands a new body to the cross-fade and lets
 * LinkBodySizer animate the height. Button clicks run coroutines through startWork(), with busy_
 * and cancelling_ shared between them and the drawing code. Raw pointers to parts of the body are
 * valid only while that body is shown, so showBody() clears those of the other kinds.
 */
#include "features/account/bot_link/telegram_link_card.h"

#include <cmath>

#include <glib.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "auth/browser/step_cross_fade.h"
#include "auth/controls/auth_layout.h"
#include "auth/controls/countdowns.h"
#include "auth/session/user_profile_cache.h"
#include "features/account/bot_link/account_import_api.h"
#include "features/account/bot_link/telegram_link_status.h"
#include "features/account/bot_link/telegram_link_texts.h"
#include "platform/intl/intl.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/cards.h"
#include "ui/kit/motion.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"
#include "ui/kit/value_controls.h"

namespace qv {

namespace {

constexpr double kMarkerColumn = 20;

PaletteTextStyle small(PaletteColour colour, int weight = 400) {
  return {.size = 12.5, .weight = weight, .colour = colour};
}

// Returns the label it was given so that the call can sit inside pack_start(). It also aligns to
// the left, so a centred label has to set its alignment again afterwards.
Gtk::Label& wrapped(Gtk::Label& label) {
  label.set_xalign(0.0f);
  label.set_line_wrap(true);
  // Breaking inside a word is allowed when a single word, such as a long address, is wider than
  // the line.
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

async::WallTime wallTimeOf(ApiTime time) { return std::chrono::time_point_cast<async::WallTime::duration>(time); }

}  // namespace

// Takes the first non-empty path segment of the link as the bot's name. For the path
// "/some_bot/x", start is 1 and the next slash is at 9, so 8 characters are kept and the result is
// "@some_bot". A query is not part of the path and drops out. An unparsable link or a path of
// slashes only gives nullopt.
std::optional<std::string> telegramBotName(std::string_view botLink) {
  GUri* uri = g_uri_parse(std::string(botLink).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  // The path belongs to the GUri, so it is copied into a string before the unref below.
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  const auto start = path.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  // Without a second slash find() returns npos, and the huge count that results simply makes
  // substr() run to the end.
  const std::string segment = path.substr(start, path.find('/', start) - start);
  if (segment.empty()) return std::nullopt;
  return "@" + segment;
}

// Prefers the username to the numeric id and adds the linking date if there is one, joined by a
// middle dot. Without any of the three it falls back to the plain "linked" text, so the subtitle
// is never built from an empty list.
std::string linkedTelegramSubtitle(const AppL& texts, const TelegramLinkStatus& status) {
  const TelegramLinkTexts& t = telegramLinkTexts.pick(texts);
  std::vector<std::string> parts;
  if (status.tgUsername) {
    parts.push_back("@" + *status.tgUsername);
  } else if (status.tgId) {
    parts.push_back("ID " + std::to_string(*status.tgId));
  }
  if (status.tgLinkedAt) {
    parts.push_back(std::string(t.linkedPrefix) +
                    intl::formatDateSkeleton(wallTimeOf(*status.tgLinkedAt), "yMMMMd", texts.localeName()));
  }
  if (parts.empty()) return std::string(t.linked);
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += " · " + parts[i];
  return out;
}

// ---- LinkStepRow ----

LinkStepRow::LinkStepRow(int number, _StepState state, std::string title, std::optional<std::string> subtitle, bool last)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), number_(number), state_(state), last_(last) {
  set_name("LinkStepRow");
  auto* markerColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  markerColumn->set_size_request(static_cast<int>(kMarkerColumn), -1);
  // A waiting step shows a pulsing dot in place of the drawn marker. marker_ is then never packed
  // or connected, so the row has neither a number nor a connecting line.
  if (state == _StepState::waiting) {
    auto* dot = Gtk::manage(new StatusPulseDot(kTelegramColour, true, 7));
    dot->set_halign(Gtk::ALIGN_CENTER);
    markerColumn->pack_start(*dot, Gtk::PACK_SHRINK);
  } else {
    marker_.set_size_request(static_cast<int>(kMarkerColumn), static_cast<int>(kMarkerColumn));
    // The marker area stretches to the full height of the row, because the line to the next step
    // is drawn down to its bottom edge.
    marker_.set_vexpand(true);
    // Passing false connects ahead of the default draw handler, and drawMarker() returns true, so
    // the default handler is not run after it.
    marker_.signal_draw().connect(sigc::mem_fun(*this, &LinkStepRow::drawMarker), false);
    markerColumn->pack_start(marker_, Gtk::PACK_EXPAND_WIDGET);
  }
  pack_start(*markerColumn, Gtk::PACK_SHRINK);

  const int weight = state == _StepState::active ? 600 : 500;
  const PaletteColour colour = state == _StepState::upcoming  ? PaletteColour(&AppPalette::textMuted)
                               : state == _StepState::waiting ? PaletteColour(&AppPalette::textSecondary)
                                                              : PaletteColour(&AppPalette::textPrimary);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  title_.setStyle({.size = 14, .weight = weight, .colour = colour});
  title_.setText(std::move(title));
  texts->pack_start(wrapped(title_), Gtk::PACK_SHRINK);
  if (subtitle) {
    auto* note = Gtk::manage(new PaletteLabel(*subtitle, small(&AppPalette::textMuted)));
    texts->pack_start(wrapped(*note), Gtk::PACK_SHRINK);
  }
  // The gap between steps is a margin inside the row, not spacing in the parent box. It makes the
  // marker area taller too, which keeps the connecting line unbroken down to the next row.
  texts->set_margin_bottom(last ? 0 : 14);
  pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
}

// Paints the connecting line first, then the circle with a tick or a number in it. With a 20 pixel
// column, r is 9 and cy is 10, so the circle spans 1 to 19 and the line starts at 22, leaving a
// gap of 3 pixels. The circle stays at the top however tall the row grows.
bool LinkStepRow::drawMarker(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double w = marker_.get_allocated_width();
  const double h = marker_.get_allocated_height();
  const double cx = w / 2;
  const double r = kMarkerColumn / 2 - 1;
  const double cy = r + 1;
  if (!last_) {
    const Argb line = state_ == _StepState::done ? scaleAlpha(kTelegramColour, 0.5) : palette.border;
    setSourceArgb(cr, line);
    cr->set_line_width(1.5);
    cr->move_to(cx, cy + r + 3);
    cr->line_to(cx, h);
    // Stroking also clears the path, so the circle below starts fresh and is not joined to the
    // line.
    cr->stroke();
  }
  // Only the path is set here; a finished step fills it, the other states stroke it after the
  // switch.
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  switch (state_) {
    case _StepState::done: {
      setSourceArgb(cr, kTelegramColour);
      cr->fill();
      setSourceArgb(cr, Argb{0xFFFFFFFF});
      cr->set_line_width(2);
      cr->move_to(cx - 4.5, cy + 0.2);
      cr->line_to(cx - 1.2, cy + 3.4);
      cr->line_to(cx + 4.6, cy - 3.2);
      cr->stroke();
      // A finished step leaves early because the tick takes the place of the number.
      return true;
    }
    case _StepState::active: setSourceArgb(cr, kTelegramColour); cr->set_line_width(2); break;
    case _StepState::upcoming:
    case _StepState::waiting: setSourceArgb(cr, palette.borderStrong); cr->set_line_width(1); break;
  }
  cr->stroke();
  auto layout = marker_.create_pango_layout(std::to_string(number_));
  Pango::FontDescription font;
  font.set_size(static_cast<int>(11 * PANGO_SCALE));
  font.set_weight(state_ == _StepState::active ? Pango::WEIGHT_BOLD : Pango::WEIGHT_NORMAL);
  layout->set_font_description(font);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  setSourceArgb(cr, state_ == _StepState::active ? kTelegramColour : palette.textMuted);
  // Pango draws from the top left corner, so half the text size is taken off the centre. Text 6
  // wide and 14 high around (10, 10) starts at (7, 3).
  cr->move_to(cx - tw / 2.0, cy - th / 2.0);
  layout->show_in_cairo_context(cr);
  return true;
}

// ---- BotLinkQrCard ----

BotLinkQrCard::BotLinkQrCard(const std::string& link, const AppL* texts) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("BotLinkQrCard");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  // The surface behind the code is a fixed white and not a palette colour, so the code keeps its
  // light background whatever the palette.
  auto* white = Gtk::manage(new TintedSurface({.fill = PaletteColour(Argb{0xFFFFFFFF}), .radius = 10}));
  white->setInsets(6, 6);
  white->add(*Gtk::manage(new QrCodeImage(link, 96)));
  white->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*white, Gtk::PACK_SHRINK);
  auto* side = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  side->set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::manage(new IconGlyph("qr_code_scanner", 20, &AppPalette::textSecondary));
  icon->set_halign(Gtk::ALIGN_START);
  side->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* hint = Gtk::manage(new PaletteLabel(std::string(telegramLinkTexts.pick(texts).qrHint),
                                            small(&AppPalette::textSecondary)));
  side->pack_start(wrapped(*hint), Gtk::PACK_SHRINK);
  row->pack_start(*side, Gtk::PACK_EXPAND_WIDGET);
  auto* frame = Gtk::manage(new TintedSurface({.outline = PaletteColour(&AppPalette::border), .radius = 14}));
  frame->setInsets(12, 12);
  frame->add(*row);
  pack_start(*frame, Gtk::PACK_SHRINK);
}

// ---- TelegramLinkButton ----

TelegramLinkButton::TelegramLinkButton(std::string label, bool busy, std::function<void()> action)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  // The busy state given here is only the starting one; setLinkBusy() changes it later on the same
  // button without a rebuild.
  button_ = Gtk::manage(new PrimaryButton(std::move(label), std::move(action), busy));
  button_->setIcon("send");
  button_->set_size_request(-1, 46);
  pack_start(*button_, Gtk::PACK_SHRINK);
}

// ---- LinkBodySizer ----

LinkBodySizer::LinkBodySizer() { set_has_window(false); }

// A value overrides the height asked of the parent; nullopt hands the height back to the child.
// The resize has to be queued because GTK would otherwise keep using its cached size.
void LinkBodySizer::setTweenHeight(std::optional<int> height) {
  tween_ = height;
  queue_resize();
}

// Measures the child alone and ignores a running tween. An absent or hidden child counts as 0.
int LinkBodySizer::naturalChildHeight(int width) const {
  const Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return 0;
  int minimum = 0, natural = 0;
  child->get_preferred_height_for_width(width, minimum, natural);
  return natural;
}

void LinkBodySizer::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
}

void LinkBodySizer::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int mw = 0, nw = 0;
  get_preferred_width_vfunc(mw, nw);
  // Measuring at the natural width goes through the method below, so a tween height applies to
  // this request as well.
  get_preferred_height_for_width_vfunc(nw, minimum, natural);
}

void LinkBodySizer::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (tween_) {
    // Minimum and natural are made equal so that the parent has no range to choose from. A
    // negative height is raised to 0, since GTK cannot use one.
    minimum = natural = std::max(0, *tween_);
    return;
  }
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_height_for_width(width, minimum, natural);
  }
}

// Lays the child out at its full height even while the sizer is shorter. With a tween of 40 and a
// natural height of 200 the child gets 200 and is not squeezed on each frame. Without a tween the
// child gets the allocated height, but not less than its minimum.
void LinkBodySizer::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int minimum = 0, natural = 0;
  child->get_preferred_height_for_width(allocation.get_width(), minimum, natural);
  // The child keeps at least its own height; what lies below the tween's height is clipped.
  Gtk::Allocation inner(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                        std::max(allocation.get_height(), tween_ ? natural : minimum));
  child->size_allocate(inner);
}

bool LinkBodySizer::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->save();
  // The drawing context already starts at the sizer's corner, so the clip begins at 0, 0. It is
  // what hides the part of the child that is taller than the sizer during a tween.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  Gtk::Bin::on_draw(cr);
  cr->restore();
  return true;
}

// ---- TelegramLinkCard ----

TelegramLinkCard::TelegramLinkCard(state::ProviderContainer& container, std::string email)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(&container), email_(std::move(email)) {
  set_name("TelegramLinkCard");
  auto* icon = Gtk::manage(new SvgAssetIcon(brandIconPath(BrandIcon::telegram), 32));
  icon->set_valign(Gtk::ALIGN_CENTER);
  head_.pack_start(*icon, Gtk::PACK_SHRINK);
  auto* names = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  names->set_valign(Gtk::ALIGN_CENTER);
  title_.setStyle({.size = 16, .weight = 600});
  title_.set_xalign(0.0f);
  subtitle_.setStyle(small(&AppPalette::textMuted));
  subtitle_.set_xalign(0.0f);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_single_line_mode(true);
  names->pack_start(title_, Gtk::PACK_SHRINK);
  names->pack_start(subtitle_, Gtk::PACK_SHRINK);
  head_.pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  right_.set_valign(Gtk::ALIGN_CENTER);
  head_.pack_start(right_, Gtk::PACK_SHRINK);
  column_.pack_start(head_, Gtk::PACK_SHRINK);

  fade_ = Gtk::manage(new StepCrossFade(StepCrossFade::Timing{.duration = kCrossFade}));
  sizer_.add(*fade_);
  column_.pack_start(sizer_, Gtk::PACK_SHRINK);
  resize_ = std::make_unique<anim::AnimationController>(sizer_, anim::AnimationController::Options{.duration = kResize});
  resize_->signalValueChanged().connect([this] {
    const double t = resize_->value();
    // Heights are interpolated from the eased value: going from 100 to 250, a value of 0.5 gives
    // 175.
    sizer_.setTweenHeight(static_cast<int>(std::lround(resizeFrom_ + (resizeTo_ - resizeFrom_) * t)));
  });
  resize_->signalStatusChanged().connect([this](anim::AnimationStatus status) {
    // Once the tween ends the sizer follows its child again, so later changes of the content, such
    // as text wrapping at a new width, get the height they need.
    if (status == anim::AnimationStatus::completed) sizer_.setTweenHeight(std::nullopt);
  });

  card_ = Gtk::manage(new SurfaceCard(column_));
  pack_start(*card_, Gtk::PACK_SHRINK);

  // fireImmediately runs onStatus() within this constructor, so fade_, sizer_ and resize_ must
  // exist by now. The error callback does nothing because refresh() reads the error from the
  // provider's value and shows it in the body.
  statusWatch_ = container.listen(
      telegramLinkStatusProvider,
      [this](const state::AsyncValue<TelegramLinkStatus>* previous, const state::AsyncValue<TelegramLinkStatus>& next) {
        onStatus(previous, next);
      },
      {.fireImmediately = true, .onError = [](std::exception_ptr) {}});
  show_all();
}

// The window can outlive the card, and its handlers capture this, so they must be disconnected
// here.
TelegramLinkCard::~TelegramLinkCard() { unwatchWindow(); }

void TelegramLinkCard::unwatchWindow() {
  // A window that went first took its handlers with it.
  if (watchedWindow_.get()) {
    focusIn_.disconnect();
    focusOut_.disconnect();
    mapped_.disconnect();
    unmapped_.disconnect();
  }
  watchedWindow_ = WidgetRef();
}

// Runs when the card gets or loses a toplevel. The texts are rebuilt only if a different AppL
// object is found, so moving the card within one language keeps its body. While detached, with no
// AppL to find, the card keeps what it shows.
void TelegramLinkCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  watchWindow();
  const AppL* texts = findAppLOf(*this);
  if (texts && texts != builtFor_) {
    builtFor_ = texts;
    // Clearing this flag also tells showBody() that the kind of body has not changed, so a change
    // of language does not start the height animation.
    bodyShown_ = false;  // every text again in the new language
    shownRequest_.reset();
    refresh();
  }
}

// Moves the focus and map handlers to the window that now holds the card. If it is the same window
// nothing is connected again, otherwise one return would be handled twice.
void TelegramLinkCard::watchWindow() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window && watchedWindow_.get() == window) return;
  unwatchWindow();
  // get_toplevel() gives the topmost widget even when the card is not in a window yet, hence the
  // cast and this check.
  if (!window || !window->get_is_toplevel()) return;
  watchedWindow_ = WidgetRef(*window);
  // Only a return counts: the window was left (focus lost, or hidden) and is back.
  focusOut_ = window->signal_focus_out_event().connect([this](GdkEventFocus*) {
    wasAway_ = true;
    // Returning false lets the window's other handlers see the event.
    return false;
  });
  unmapped_ = window->signal_unmap_event().connect([this](GdkEventAny*) {
    wasAway_ = true;
    return false;
  });
  focusIn_ = window->signal_focus_in_event().connect([this](GdkEventFocus*) {
    onForeground();
    return false;
  });
  mapped_ = window->signal_map_event().connect([this](GdkEventAny*) {
    onForeground();
    return false;
  });
}

void TelegramLinkCard::onForeground() {
  if (!wasAway_) return;
  // A return can bring both a map and a focus event. Clearing the flag on the first one keeps the
  // second from asking again. It is cleared even if the card is not mapped, so that return is used
  // up without a refresh.
  wasAway_ = false;
  if (!get_mapped()) return;
  container_->read(telegramLinkStatusProvider.notifier())->refreshLinkStatus().detach();
}

void TelegramLinkCard::onStatus(const state::AsyncValue<TelegramLinkStatus>* previous,
                                const state::AsyncValue<TelegramLinkStatus>& next) {
  // Changes are announced only between two known statuses, so the first load of an already linked
  // account shows no toast.
  if (previous && previous->valueOrNull() && next.valueOrNull()) announce(*previous->valueOrNull(), *next.valueOrNull());
  refresh();
}

// Tells a completed link from a request that went away. Pending to linked gives the linked toast;
// pending to neither linked nor pending gives the closed toast. A cancellation from this card is
// left out because cancelLinkFromCard() shows its own message.
void TelegramLinkCard::announce(const TelegramLinkStatus& before, const TelegramLinkStatus& now) {
  const TelegramLinkTexts& t = telegramLinkTexts.pick(findAppLOf(*this));
  if (!before.isLinked && now.isLinked) {
    toast(std::string(t.linkedToast));
  } else if (!before.isLinked && before.pendingRequest && !now.isLinked && !now.pendingRequest && !cancelling_) {
    toast(std::string(t.closedToast));
  }
}

void TelegramLinkCard::toast(const std::string& text) {
  if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, text);
}

// Both animations have to be over, as the cross-fade and the height run on separate timings.
bool TelegramLinkCard::settled() const { return !fade_->fading() && !resize_->isAnimating(); }

std::string TelegramLinkCard::pillText() const { return pill_ ? pill_->text() : std::string(); }

// These accessors give null whenever the body that holds the button is not the one shown.
Gtk::Button* TelegramLinkCard::linkButton() const { return linkButton_ ? &linkButton_->button() : nullptr; }
Gtk::Button* TelegramLinkCard::openBotButton() const { return openButton_ ? &openButton_->button() : nullptr; }
Gtk::Button* TelegramLinkCard::retryButton() const { return errorView_ ? errorView_->retryButton() : nullptr; }

// Derives the whole card from the provider's current value, so it can be called at any time and
// repeated freely. The header is redone on each call; the body is replaced only if it would
// differ.
void TelegramLinkCard::refresh() {
  const AppL* l10n = findAppLOf(*this);
  const TelegramLinkTexts& t = telegramLinkTexts.pick(l10n);
  title_.setText(std::string(t.telegram));
  const state::AsyncValue<TelegramLinkStatus> value = container_->read(telegramLinkStatusProvider);
  const TelegramLinkStatus* status = value.valueOrNull();

  std::optional<StatusPillContent> pill;
  bool linkedMark = false;
  std::string subtitle(t.tagline);
  Body body = Body::none;
  if (!status) {
    // The error matters only when there is no value at all. Without a value or an error the status
    // is still loading and the body stays empty.
    body = value.hasError() ? Body::error : Body::none;
  } else if (status->isLinked) {
    subtitle = l10n ? linkedTelegramSubtitle(*l10n, *status) : linkedTelegramSubtitle(*appLEn(), *status);
    linkedMark = true;
  } else if (!status->pendingRequest) {
    pill = StatusPillContent{.text = std::string(t.notLinked), .colour = &AppPalette::textMuted};
    body = Body::benefits;
  } else {
    pill = StatusPillContent{.text = std::string(t.awaiting), .colour = &AppPalette::warning, .dot = true};
    body = Body::pending;
  }
  subtitle_.setText(subtitle);

  // The old pill or mark is managed by GTK and goes away once removed, so both pointers are reset
  // before new ones are made.
  for (Gtk::Widget* child : right_.get_children()) right_.remove(*child);
  pill_ = nullptr;
  linkedMark_ = nullptr;
  if (pill) {
    pill_ = Gtk::manage(new StatusPill(*pill));
    right_.pack_start(*pill_, Gtk::PACK_SHRINK);
  } else if (linkedMark) {
    linkedMark_ = Gtk::manage(new Gtk::EventBox());
    linkedMark_->set_name("TelegramLinkedMark");
    // An event box is needed to receive the click, and an invisible window lets it do so without
    // painting a background over the card.
    linkedMark_->set_visible_window(false);
    linkedMark_->add(*Gtk::manage(new IconGlyph("verified", 22, &AppPalette::success, true)));
    linkedMark_->set_tooltip_text(std::string(t.unlinkHint));
    linkedMark_->signal_button_release_event().connect([this](GdkEventButton*) {
      // A click asks for the tooltip as well, so the hint about unlinking does not depend on
      // hovering.
      if (linkedMark_) gtk_widget_trigger_tooltip_query(GTK_WIDGET(linkedMark_->gobj()));
      return true;
    });
    right_.pack_start(*linkedMark_, Gtk::PACK_SHRINK);
  }
  right_.show_all();

  // Two requests count as the same only if link, Telegram id and expiry all match. An id that
  // appears while the link stays the same must rebuild the body, since it moves the steps on.
  const bool sameRequest = body == Body::pending && shownRequest_ && status->pendingRequest->botLink == shownRequest_->botLink &&
                           status->pendingRequest->tgId == shownRequest_->tgId &&
                           status->pendingRequest->expiresAt == shownRequest_->expiresAt;
  // An unchanged body is left alone, so repeated status answers do not recreate the QR code or
  // restart the countdown. An error body is always rebuilt, because its view holds one particular
  // exception.
  if (bodyShown_ && body == body_ && (body != Body::pending || sameRequest) && body != Body::error) {
    setLinkBusy(busy_);
    return;
  }
  Gtk::Widget* content = nullptr;
  switch (body) {
    case Body::none: content = Gtk::manage(new Gtk::Box()); break;
    case Body::error: content = buildError(value.error()); break;
    case Body::benefits: content = buildBenefits(); break;
    case Body::pending: content = buildPending(*status->pendingRequest); break;
  }
  // Kept as a copy to compare the next status with; value is local and ends with this call.
  shownRequest_ = body == Body::pending ? status->pendingRequest : std::nullopt;
  showBody(body, content);
}

// Swaps the body in and, when its kind changed, animates the height. The build methods have
// already stored pointers to the new widgets, so only those belonging to other kinds are cleared
// here.
void TelegramLinkCard::showBody(Body body, Gtk::Widget* content) {
  const bool kindChanged = bodyShown_ && body != body_;
  if (body != Body::benefits) linkButton_ = nullptr;
  if (body != Body::pending) {
    openButton_ = nullptr;
    cancelButton_ = nullptr;
    countdown_ = nullptr;
    qrCard_ = nullptr;
    steps_[0] = steps_[1] = steps_[2] = nullptr;
  }
  if (body != Body::error) errorView_ = nullptr;
  // Read before the new content goes in. If a resize is still running this is its current height,
  // so the next one carries on from there without a jump.
  const int from = sizer_.get_allocated_height();
  // The key moves on only for a different kind; a pending body rebuilt for a new request is shown
  // under the same key.
  if (kindChanged) ++bodyKey_;
  body_ = body;
  bodyShown_ = true;
  content->set_margin_top(body == Body::none ? 0 : 14);
  fade_->showStep(bodyKey_, *content);
  // The new widgets know nothing of work already under way, so the busy state is applied to them
  // again.
  setLinkBusy(busy_);
  // The first body, an unmapped card and a motion duration of zero all take their final height at
  // once.
  if (!kindChanged || !get_mapped() || motionDuration(*this, kResize).count() == 0) return;
  // The card grows or shrinks to its new body from the height it had, anchored at the top.
  int minimum = 0, natural = 0;
  content->get_preferred_height_for_width(std::max(1, sizer_.get_allocated_width()), minimum, natural);
  resizeFrom_ = from;
  resizeTo_ = natural + content->get_margin_top();
  // Pins the old height before the animation starts, so the next layout does not show the new body
  // at full height for a moment.
  sizer_.setTweenHeight(from);
  resize_->setValue(0.0);
  resize_->animateTo(1.0, kResize, anim::curves::easeOutCubic);
}

Gtk::Widget* TelegramLinkCard::buildError(std::exception_ptr error) {
  const TelegramLinkTexts& t = telegramLinkTexts.pick(findAppLOf(*this));
  auto* view = Gtk::manage(new ErrorRetryView(
      error, {.retry = [this] { container_->invalidate(telegramLinkStatusProvider); },
              .retryLabel = std::string(t.retry),
              .message = std::string(t.loadFailed),
              .compact = true}));
  errorView_ = view;
  return view;
}

Gtk::Widget* TelegramLinkCard::buildBenefits() {
  const TelegramLinkTexts& t = telegramLinkTexts.pick(findAppLOf(*this));
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  box->set_name("TelegramLinkBenefits");
  const std::pair<const char*, std::string_view> rows[] = {
      {"login", t.benefitSignIn}, {"notifications_active", t.benefitNotifications}, {"merge", t.benefitMerge}};
  for (const auto& [icon, text] : rows) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_name("TelegramBenefitRow");
    auto* tile = Gtk::manage(new IconBadge(icon, {.colour = PaletteColour(kTelegramColour), .size = 30}));
    tile->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*tile, Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new PaletteLabel(std::string(text), {.size = 13.5, .colour = &AppPalette::textPrimary}));
    label->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(wrapped(*label), Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(*row, Gtk::PACK_SHRINK);
  }
  // The button takes busy_ at creation, so a body built while work is running does not offer an
  // idle button.
  linkButton_ = Gtk::manage(new TelegramLinkButton(std::string(t.linkButton), busy_, [this] {
    startWork(linkTelegramFromCard());
  }));
  linkButton_->set_margin_top(6);
  box->pack_start(*linkButton_, Gtk::PACK_SHRINK);
  auto* hint = Gtk::manage(new PaletteLabel(std::string(t.linkHint), small(&AppPalette::textMuted)));
  // Justification centres the lines against each other and the alignment below centres the block;
  // wrapped() had set the latter to the left.
  wrapped(*hint).set_justify(Gtk::JUSTIFY_CENTER);
  hint->set_xalign(0.5f);
  box->pack_start(*hint, Gtk::PACK_SHRINK);
  return box;
}

Gtk::Widget* TelegramLinkCard::buildPending(const TelegramBotLink& request) {
  const TelegramLinkTexts& t = telegramLinkTexts.pick(findAppLOf(*this));
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_name("TelegramPendingSteps");
  // A Telegram id on the request decides how far the steps are. Without it step 1 is active and
  // step 2 upcoming; with it step 1 is done and step 2 active. Step 3 is waiting in both cases.
  const bool seen = request.tgId.has_value();
  const std::optional<std::string> bot = telegramBotName(request.botLink);
  const std::string openTitle =
      bot ? std::string(t.openBotPrefix) + *bot + std::string(t.openBotSuffix) : std::string(t.openQuorvaneBot);
  auto* steps = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  steps_[0] = Gtk::manage(new LinkStepRow(1, seen ? _StepState::done : _StepState::active, openTitle, std::nullopt, false));
  steps_[1] = Gtk::manage(new LinkStepRow(2, seen ? _StepState::active : _StepState::upcoming, std::string(t.confirmStep),
                                          std::string(t.confirmStepNote) + maskEmail(email_), false));
  steps_[2] = Gtk::manage(new LinkStepRow(3, _StepState::waiting, std::string(t.waitStep), std::nullopt, true));
  for (LinkStepRow* step : steps_) steps->pack_start(*step, Gtk::PACK_SHRINK);
  auto* stepsFrame = Gtk::manage(new TintedSurface({.outline = PaletteColour(&AppPalette::border), .radius = 14}));
  stepsFrame->setInsets(14, 14);
  stepsFrame->add(*steps);
  box->pack_start(*stepsFrame, Gtk::PACK_SHRINK);

  // A link that fails isSafeHttpsUrl() gets no QR card, while the button below is built either
  // way.
  if (isSafeHttpsUrl(request.botLink)) {
    auto* qr = Gtk::manage(new BotLinkQrCard(request.botLink, findAppLOf(*this)));
    qrCard_ = qr;
    box->pack_start(*qr, Gtk::PACK_SHRINK);
  }
  // The click comes long after this call, when the request reference may be gone, so the lambda
  // holds its own copy of the link.
  const std::string link = request.botLink;
  openButton_ = Gtk::manage(new TelegramLinkButton(std::string(t.openBot), false, [this, link] {
    startWork(openTelegramLinkOrCopy(*this, link));
  }));
  box->pack_start(*openButton_, Gtk::PACK_SHRINK);

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  // The countdown uses the same clock provider as AccountImportApi, so expiry dates and the time
  // left are measured alike, also under a virtual clock.
  async::Clock* clock = container_->read(telegramLinkClockProvider);
  countdown_ = Gtk::manage(new LinkValidityCountdown(
      wallTimeOf(request.expiresAt),
      [this] { container_->read(telegramLinkStatusProvider.notifier())->refreshLinkStatus().detach(); }, *clock));
  countdown_->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*countdown_, Gtk::PACK_EXPAND_WIDGET);
  cancelButton_ = Gtk::manage(new Gtk::Button());
  cancelButton_->set_name("TelegramCancelRequest");
  clearButtonChrome(*cancelButton_);
  cancelButton_->add(*Gtk::manage(new PaletteLabel(std::string(t.cancelRequest), {.size = 13.5, .weight = 600, .colour = &AppPalette::textSecondary})));
  cancelButton_->signal_clicked().connect([this] { startWork(cancelLinkFromCard()); });
  row->pack_start(*cancelButton_, Gtk::PACK_SHRINK);
  box->pack_start(*row, Gtk::PACK_SHRINK);
  return box;
}

// Lets a click handler return at once while its coroutine goes on. The latest future is kept in
// work_.
void TelegramLinkCard::startWork(async::Future<void> work) {
  work_ = std::move(work);
  work_->detach();
}

// Remembers the state even if neither button exists, so that a body built later can pick it up.
// The button that opens the bot is not affected.
void TelegramLinkCard::setLinkBusy(bool busy) {
  busy_ = busy;
  if (linkButton_) linkButton_->button().setBusy(busy);
  if (cancelButton_) cancelButton_->set_sensitive(!busy);
}

async::Future<void> TelegramLinkCard::linkTelegramFromCard() { return runTelegramLinkHandler(*this, *container_); }

async::Future<void> TelegramLinkCard::cancelLinkFromCard() {
  // A second click while other work is running does nothing.
  if (busy_) co_return;
  // Set before the request goes out, because the status may change during the await and announce()
  // would then report the request as closed.
  cancelling_ = true;
  setLinkBusy(true);
  // Taken before the await, since the card can be destroyed while the request runs and its members
  // could not be read then.
  const async::AliveHandle alive = alive_.handle();
  std::exception_ptr failure;
  try {
    auto cancelling = container_->read(telegramLinkStatusProvider.notifier())->cancelTelegramLinkRequest();
    co_await cancelling;
  } catch (...) {
    // The failure is only stored here, so that the check below comes before anything touches the
    // card, and success and failure share one ending.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  const AppL& texts = appLOf(*this);
  toast(failure ? apiErrorMessage(texts, failure) : std::string(telegramLinkTexts.pick(texts).cancelledToast));
  // Reset after a failure too, which makes the cancel button usable again for another try.
  cancelling_ = false;
  setLinkBusy(false);
}

}  // namespace qv
