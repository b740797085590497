/*
 * Decides when the home screen's survey card appears and turns a picked star into an opened survey
 * sheet. Changes of the offer, the connection, the app's visibility and the card's own mapping all
 * lead to build(), which draws from the current state and then starts the check or arms the reveal
 * timer. When that timer fires, the sighting is recorded first, and the card shows only if the
 * recording answers true and the offer still stands. A pick redraws the card with its stars
 * disabled and, after a short wait, withdraws the offer and opens the sheet.
 */
#include "features/support/survey/screens/nps_card.h"

#include "connection/controller/connection_controller.h"
#include "features/support/survey/nps_offer.h"
#include "features/support/survey/screens/nps_sheet.h"
#include "features/support/survey/screens/survey_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/app_visibility.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/motion.h"

namespace qv {

namespace {

// Cairo takes channels from 0 to 1. The extra alpha multiplies the colour's own: a colour alpha of
// 128 with 0.5 gives about 0.25.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb c, double alpha = 1.0) {
  cr->set_source_rgba(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0 * alpha);
}

}  // namespace

// ---- NpsCardView ----

NpsCardView::NpsCardView(int shownScore, StarRow::OnChanged onSelect, std::function<void()> onClose)
    : stars_(shownScore, std::move(onSelect), 30, 4) {
  // With no visible window of its own, the box leaves the corners outside the rounded path of
  // on_draw() to whatever lies behind the card.
  set_visible_window(false);
  set_app_paintable(true);
  set_name("NpsCardView");
  // English is only the starting text; the map handler below replaces it once the card has a place
  // in a window.
  const SurveyTexts& t = surveyTexts.en;
  auto* overlay = Gtk::manage(new Gtk::Overlay());
  column_.set_margin_start(18);
  column_.set_margin_end(18);
  column_.set_margin_top(18);
  column_.set_margin_bottom(14);
  auto* title = Gtk::manage(new PaletteLabel(std::string(t.title), {.size = 16, .weight = 700}));
  auto* question = Gtk::manage(new PaletteLabel(std::string(t.question), {.size = 13, .colour = &AppPalette::textSecondary}));
  for (auto* label : {title, question}) {
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_max_width_chars(36);
  }
  question->set_margin_top(4);
  stars_.set_margin_top(10);
  stars_.set_halign(Gtk::ALIGN_CENTER);
  // The 30 and 4 repeat the values given to stars_ above; change them together so that the labels
  // keep matching the star row.
  auto* ends = Gtk::manage(new ScaleEndLabels(30, 4, std::string(t.notLikely), std::string(t.definitely)));
  column_.pack_start(*title, Gtk::PACK_SHRINK);
  column_.pack_start(*question, Gtk::PACK_SHRINK);
  column_.pack_start(stars_, Gtk::PACK_SHRINK);
  column_.pack_start(*ends, Gtk::PACK_SHRINK);
  overlay->add(column_);
  close_.set_relief(Gtk::RELIEF_NONE);
  close_.set_size_request(36, 36);
  close_.set_halign(Gtk::ALIGN_END);
  close_.set_valign(Gtk::ALIGN_START);
  close_.set_margin_top(4);
  close_.set_margin_end(4);
  close_.add(*Gtk::manage(new IconGlyph("close", 18, &AppPalette::textMuted)));
  close_.signal_clicked().connect(std::move(onClose));
  overlay->add_overlay(close_);
  add(*overlay);
  show_all();
  // The texts follow the language of the place the card is shown in.
  signal_map().connect([this, title, question, ends] {
    const SurveyTexts& own = surveyTexts.pick(appLOf(*this));
    title->setText(std::string(own.title));
    question->setText(std::string(own.question));
    close_.set_tooltip_text(std::string(own.notNow));
    // Relies on ScaleEndLabels keeping the "not likely" label as its first child and the
    // "definitely" label as its last.
    auto labels = ends->get_children();
    static_cast<PaletteLabel*>(labels.front())->setText(std::string(own.notLikely));
    static_cast<PaletteLabel*>(labels.back())->setText(std::string(own.definitely));
  });
}

void NpsCardView::update(int shownScore, StarRow::OnChanged onSelect) { stars_.update(shownScore, std::move(onSelect)); }

// Asks for 440 however little the content needs, but never for less than the minimum, which GTK
// requires: a minimum of 300 gives a natural width of 440, one of 460 gives 460.
void NpsCardView::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::EventBox::get_preferred_width_vfunc(minimum, natural);
  natural = std::max(minimum, kNpsCardMaxWidth);
}

bool NpsCardView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  constexpr double kRadius = 20;
  // The half-pixel inset lets the 1-pixel border fall on whole pixels. Both fills preserve this
  // path, so the surface, the glow and the border share one outline.
  roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, kRadius);
  setSource(cr, p.surface);
  cr->fill_preserve();
  // A soft light from the middle of the top edge.
  auto glow = Cairo::RadialGradient::create(w / 2, 0, 0, w / 2, 0, std::max(w, h) * 0.7);
  glow->add_color_stop_rgba(0, p.inverseFill.red() / 255.0, p.inverseFill.green() / 255.0, p.inverseFill.blue() / 255.0, 0.07);
  glow->add_color_stop_rgba(1, p.inverseFill.red() / 255.0, p.inverseFill.green() / 255.0, p.inverseFill.blue() / 255.0, 0);
  cr->set_source(glow);
  cr->fill_preserve();
  setSource(cr, p.border);
  cr->set_line_width(1);
  cr->stroke();
  // The children are drawn last, on top of the painted background.
  return Gtk::EventBox::on_draw(cr);
}

// ---- NpsCard ----

NpsCard::NpsCard(state::ProviderContainer& container) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container) {
  set_name("NpsCard");
  set_halign(Gtk::ALIGN_CENTER);
  switch_.set_size_request(-1, -1);
  pack_start(switch_, Gtk::PACK_SHRINK);
  // One callback serves all the triggers below; the alive handle stops a late one from touching a
  // destroyed card.
  const auto rebuild = [this, alive = alive_.handle()] {
    if (alive) build();
  };
  watches_.push_back(container_.listen(npsOfferProvider, [rebuild](NpsOffer) { rebuild(); }));
  watches_.push_back(container_.listen(connectionControllerProvider, [rebuild](const VpnStatus&) { rebuild(); }));
  foreground_ = appVisibility().isForeground.listen([rebuild](bool) { rebuild(); });
  signal_map().connect(rebuild);
  // Unmapping goes through build() too: eligible() is then false and a running reveal timer is
  // cancelled.
  signal_unmap().connect(rebuild);
  show_all();
  // The card is not mapped yet, so this build can neither check nor arm the timer; the one from
  // the map signal can.
  build();
}

// Triggers and timers stop first. A sighting still being recorded can complete later, and
// invalidating alive_ makes its guarded callback do nothing.
NpsCard::~NpsCard() {
  watches_.clear();
  foreground_.cancel();
  revealTimer_.cancel();
  openTimer_.cancel();
  alive_.invalidate();
}

bool NpsCard::pageVisible() const { return get_mapped(); }

bool NpsCard::eligible() const {
  return npsCardEligible(pageVisible(), appVisibility().isForeground.value(), container_.read(connectionControllerProvider));
}

// Phase and error are judged separately, so a disconnected phase that carries an error is refused
// by the last line.
bool npsCardEligible(bool pageVisible, bool foreground, const VpnStatus& status) {
  if (!pageVisible || !foreground) return false;
  switch (status.status) {
    case ConnectionStatus::preparing:
    case ConnectionStatus::starting:
    case ConnectionStatus::reconnecting:
    case ConnectionStatus::stopping:
      return false;
    default:
      break;
  }
  return !status.error.has_value();
}

void NpsCard::build() {
  const NpsOffer offer = container_.read(npsOfferProvider);
  const bool shown = revealed_ && offer == NpsOffer::offered;
  if (shown) {
    StarRow::OnChanged select;
    // Only the first pick gets a handler. Once picked_ is set, select stays empty and the stars
    // are disabled.
    if (picked_ == 0) select = [this](int score) { pick(score); };
    if (!view_) {
      view_ = Gtk::manage(new NpsCardView(picked_, select, [this] {
        container_.read(npsOfferProvider.notifier())->dismissNpsSurvey().detach();
      }));
      view_->set_margin_bottom(12);
      switch_.show("card", view_);
    } else {
      view_->update(picked_, select);
    }
  } else if (switch_.key() != "none") {
    // The view is managed by the switch, so the pointer is dropped before the switch lets its
    // content go.
    view_ = nullptr;
    switch_.show("none", nullptr);
  }
  // After the build: the check while nothing is offered yet, the reveal timer while it is.
  const bool canShow = eligible();
  // An offer found here arrives through the npsOfferProvider watch, and the build it causes arms
  // the timer below.
  if (canShow && offer == NpsOffer::none && !revealed_) container_.read(npsOfferProvider.notifier())->checkNpsAvailability().detach();
  if (canShow && offer == NpsOffer::offered && !revealed_) {
    // A running wait is left alone; restarting it on each trigger would push the reveal back by
    // another 2.5 s every time.
    if (!revealTimer_.isActive())
      revealTimer_ = async::Timer::oneShot(kNpsRevealAfter, alive_.handle().guard([this] { onRevealTimer(); }));
  } else {
    revealTimer_.cancel();
  }
}

void NpsCard::onRevealTimer() {
  if (revealed_) return;
  if (!pageVisible()) {
    // The page is not in front, so the full wait starts again instead of counting a sighting
    // nobody had.
    revealTimer_ = async::Timer::oneShot(kNpsRevealAfter, alive_.handle().guard([this] { onRevealTimer(); }));
    return;
  }
  auto offer = container_.read(npsOfferProvider.notifier());
  if (container_.read(npsOfferProvider) != NpsOffer::offered) return;
  auto recording = offer->recordNpsSighting();
  recording.onComplete(alive_.handle().guard([this](async::Future<bool> ended) {
    const bool show = ended.hasValue() && ended.value();
    // The offer is read again because it may have changed while the sighting was being recorded. A
    // failed recording counts as false and keeps the card hidden.
    if (!show || container_.read(npsOfferProvider) != NpsOffer::offered) return;
    revealed_ = true;
    build();
  }));
}

// Redraws at once with the chosen stars, then waits before opening so that the choice can be seen.
// Destroying the card during the wait cancels the timer, and no sheet opens.
void NpsCard::pick(int score) {
  picked_ = score;
  build();
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kNpsOpenAfterPick));
  openTimer_ = async::Timer::oneShot(wait, alive_.handle().guard([this, score] {
    container_.read(npsOfferProvider.notifier())->withdrawNpsOffer();
    openNpsSurvey(*this, container_, score).detach();
  }));
}

}  // namespace qv
