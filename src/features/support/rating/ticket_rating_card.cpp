/*
 * Builds the rating card and runs its small state: the star under the pointer, the chosen rating
 * and whether a send is under way. Handlers change that state and call refresh(), which sets the
 * stars, the level text and the controls from it. The first choice opens the comment block, and
 * Rate hands the rating and comment to the submit handler. A failure makes the card usable again;
 * after a success it stays locked until its owner replaces it.
 */
#include "features/support/rating/ticket_rating_card.h"

#include <gtkmm/overlay.h>

#include "features/support/rating/rating_texts.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/motion.h"

namespace qv {

namespace {
constexpr double kStarSize = 27;
// The area that takes the pointer is larger than the drawn star, 40 against 27. The targets are
// packed without spacing, so there is no gap between two stars.
constexpr int kStarTarget = 40;
}  // namespace

// The managed widgets belong to their containers; the member pointers only borrow them.
TicketRatingCard::TicketRatingCard(const AppL& l10n, TicketRatingCardCalls calls)
    : SupportSoftCard(Gtk::manage(new Gtk::Overlay()), 16), texts_(l10n), calls_(std::move(calls)) {
  const RatingCardTexts& t = ratingCardTexts.pick(l10n);
  // The base was given an overlay as its content just above, which is what makes this cast valid.
  // The overlay lets the close button lie over the corner of the column.
  auto& overlay = static_cast<Gtk::Overlay&>(content());
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* title = Gtk::manage(new PaletteLabel(std::string(t.title), {.size = 15, .weight = 600}));
  auto* subtitle = Gtk::manage(new PaletteLabel(std::string(t.subtitle), {.size = 13, .colour = &AppPalette::textSecondary}));
  for (auto* label : {title, subtitle}) {
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_max_width_chars(36);
  }
  // Room for the close button at the end, with the same at the start so that the title stays
  // centred.
  title->set_margin_start(30);
  title->set_margin_end(30);
  subtitle->set_margin_top(4);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  column->pack_start(*subtitle, Gtk::PACK_SHRINK);
  auto* stars = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  stars->set_halign(Gtk::ALIGN_CENTER);
  stars->set_margin_top(10);
  for (int k = 1; k <= 5; ++k) {
    auto* star = Gtk::manage(new RatingStar(k, false, kStarSize, 0, &AppPalette::textFaint, ratingStarLabel(l10n, k)));
    // The qualified name is needed: inside the class, the member starTarget(int) hides the free
    // function. `k` is captured by value, as the handlers outlive the loop.
    auto* target = qv::starTarget(*star, kStarTarget, [this, k] { enterStar(k); }, [this, k] { leaveStar(k); },
                              [this, k] { tapStar(k); });
    if (auto accessible = target->get_accessible()) accessible->set_name(ratingStarLabel(l10n, k));
    stars->pack_start(*target, Gtk::PACK_SHRINK);
    stars_.push_back(star);
    targets_.push_back(target);
  }
  column->pack_start(*stars, Gtk::PACK_SHRINK);
  level_ = Gtk::manage(new PaletteLabel("", {.size = 13, .weight = 600, .colour = &AppPalette::textSecondary}));
  level_->set_size_request(-1, 20);  // a line of fixed height: the card does not jump
  column->pack_start(*level_, Gtk::PACK_SHRINK);

  auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  block->set_margin_top(10);
  comment_ = Gtk::manage(new LimitedTextField(kTicketCommentMaxUnits, 2, 4, std::string(t.hint), false));
  block->pack_start(*comment_, Gtk::PACK_SHRINK);
  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  actions->set_margin_top(10);
  skip_ = Gtk::manage(new FlatTextButton(std::string(t.skip), [this] {
    // Tested here besides the disabled button, as the action can also be raised by code.
    if (!state_.sending && calls_.dismiss) calls_.dismiss();
  }));
  // Starts without an action; refresh() gives it one when a rating has been chosen.
  rate_ = Gtk::manage(new PrimaryButton(std::string(t.rate), nullptr));
  rate_->set_size_request(110, 34);
  skip_->set_size_request(-1, 34);
  actions->pack_start(*skip_, Gtk::PACK_SHRINK);
  actions->pack_start(*rate_, Gtk::PACK_SHRINK);
  block->pack_start(*actions, Gtk::PACK_SHRINK);
  block_.add(*block);
  block_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  block_.set_reveal_child(false);
  column->pack_start(block_, Gtk::PACK_SHRINK);
  overlay.add(*column);

  close_ = Gtk::manage(new Gtk::Button());
  close_->set_relief(Gtk::RELIEF_NONE);
  close_->set_size_request(34, 34);
  close_->set_halign(Gtk::ALIGN_END);
  close_->set_valign(Gtk::ALIGN_START);
  close_->set_tooltip_text(std::string(t.close));
  close_->add(*Gtk::manage(new IconGlyph("close", 18, &AppPalette::textMuted)));
  close_->signal_clicked().connect([this] {
    if (!state_.sending && calls_.dismiss) calls_.dismiss();
  });
  overlay.add_overlay(*close_);
  overlay.show_all();
  // Has to come last, as it reaches through the pointers to the stars, level, comment and buttons
  // set above.
  refresh();
}

// From here on a late answer to send() finds the token dead and returns before it touches the
// card.
TicketRatingCard::~TicketRatingCard() { alive_.invalidate(); }

void TicketRatingCard::enterStar(int position) {
  state_.hovered = position;
  refresh();
}

void TicketRatingCard::leaveStar(int position) {
  // The next star may be entered before this one is left. If star 3 has already set `hovered` to
  // 3, the late leave of star 2 must not clear it.
  if (state_.hovered != position) return;
  state_.hovered = 0;
  refresh();
}

// A later tap changes the rating but cannot take it back to 0, so the block opens and `expand` is
// called just once in the card's life.
void TicketRatingCard::tapStar(int position) {
  if (state_.sending) return;
  const bool first = state_.rating == 0;
  state_.rating = position;
  if (first) {
    // Set before the reveal, so that this very animation uses it.
    block_.set_transition_duration(static_cast<guint>(
        std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kTicketCommentGrows)).count()));
    block_.set_reveal_child(true);
    if (calls_.expand) calls_.expand();
  }
  refresh();
}

void TicketRatingCard::send() {
  if (state_.sending || state_.rating == 0) return;
  // Set before the handler is called, so a second send returns at the check above.
  state_.sending = true;
  refresh();
  // Trimmed before the cut, so blanks at the ends use up none of the limit. A comment of blanks
  // alone goes out as no comment.
  const std::string trimmed(text::trim(comment_->text()));
  std::optional<std::string> comment;
  if (!trimmed.empty()) comment = std::string(text::cutToUtf16(trimmed, kTicketCommentMaxUnits));
  auto submitting = calls_.submit(state_.rating, comment);
  submitting.onComplete([this, alive = alive_.handle()](async::Future<void> ended) {
    // A success is the screen's: it puts the thanks card in this one's place.
    if (!alive || !ended.hasError()) return;
    // The rating and the comment stay, so the user can press Rate again. The card is unlocked
    // before the failure handler runs.
    state_.sending = false;
    refresh();
    if (calls_.failure) calls_.failure(ended.error());
  });
}

void TicketRatingCard::refresh() {
  // The hovered star wins over the rating: with 2 chosen and the pointer on star 4, four stars are
  // filled and the level reads "Good"; once the pointer leaves, two are filled again.
  const int shown = shownValue();
  for (int k = 1; k <= 5; ++k) {
    const bool filled = k <= shown;
    star(k).update(filled, 0, filled ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::textFaint));
    starTarget(k).set_sensitive(!state_.sending);
  }
  const RatingCardTexts& t = ratingCardTexts.pick(texts_);
  // Zero means neither a hover nor a rating. It gives an empty line and must not reach the index,
  // which is one less than the value.
  level_->setText(shown >= 1 ? std::string(t.levels[static_cast<std::size_t>(shown - 1)]) : std::string());
  comment_->setEnabled(!state_.sending);
  skip_->set_sensitive(!state_.sending);
  close_->set_sensitive(!state_.sending);
  // Without a chosen rating the button has nothing to do, so the kit shows it disabled.
  if (state_.rating > 0 && !rate_->hasAction()) rate_->setAction([this] { send(); });
  if (state_.rating == 0 && rate_->hasAction()) rate_->setAction(nullptr);
  rate_->setBusy(state_.sending);
}

}  // namespace qv
