/*
 * Draws the accept screen from the state of the flow it owns. A change in the flow schedules one
 * redraw in the idle loop; the redraw maps the state to a single display, throws the old widgets
 * away and builds that display anew. Button presses go back to the flow, whose next change starts
 * the round again, so the widgets hold no state of their own. Nothing is drawn until the screen
 * sits under a widget that supplies the texts, though the preview is requested at construction.
 */
#include "features/subscriptions/joining/accept_share_screen.h"

#include <fmt/format.h>

#include <ctime>

#include <glibmm/main.h>

#include "auth/controls/auth_buttons.h"
#include "service/models/common/api_time.h"
#include "features/subscriptions/joining/joining_widgets.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/spinner.h"

namespace qv {
namespace {

// A check mark in a circle, drawn in the success colour.
class DoneMark : public Gtk::DrawingArea {
 public:
  // The drawing uses fixed coordinates for a 64 by 64 area. Centring keeps the widget at that
  // size; stretched across the card, the mark would sit at its left edge.
  DoneMark() {
    set_size_request(64, 64);
    set_halign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& palette = paletteOf(*this);
    // The palette is looked up at each drawing, so a change of theme shows at the next one without
    // rebuilding the widget.
    setSourceArgb(cr, scaleAlpha(palette.success, 0.14));
    // Centre 32 and radius 32 make the disc touch all four edges of the 64-pixel square. Changing
    // the size request means changing these numbers and the strokes below.
    cr->arc(32, 32, 32, 0, 2 * G_PI);
    cr->fill();
    setSourceArgb(cr, palette.success);
    cr->set_line_width(4);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->move_to(20, 33);
    cr->line_to(28.5, 41);
    cr->line_to(44, 24);
    cr->stroke();
    return true;
  }
};

// The button is managed: the box it is packed into owns it, and it goes when redraw() clears the
// page. Don't keep the pointer beyond the drawing that made it. The name identifies the button
// within the widget tree.
PrimaryButton* filled(const std::string& label, const char* name, std::function<void()> action) {
  auto* button = Gtk::manage(new PrimaryButton(label, std::move(action)));
  button->set_name(name);
  return button;
}

SecondaryButton* outlined(const std::string& label, const char* name, std::function<void()> action) {
  auto* button = Gtk::manage(new SecondaryButton(label, std::move(action)));
  button->set_name(name);
  return button;
}

AuthTextLink* textButton(const std::string& label, const char* name, std::function<void()> action) {
  auto* button = Gtk::manage(new AuthTextLink(label, &AppPalette::textPrimary, std::move(action)));
  button->set_name(name);
  button->set_halign(Gtk::ALIGN_CENTER);
  return button;
}

// The value takes the space left over and is cut with an ellipsis when too long, so a long plan
// name can't push the label out or widen the card.
Gtk::Box* detailRow(const std::string& icon, const std::string& label, const std::string& value, const char* name) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->pack_start(*Gtk::manage(new IconGlyph(icon, 18, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new PaletteLabel(label, {.size = 13.5, .colour = &AppPalette::textSecondary})),
                  Gtk::PACK_SHRINK);
  auto* shown = Gtk::manage(new PaletteLabel(value, {.size = 13.5, .weight = 600}));
  shown->set_name(name);
  shown->set_halign(Gtk::ALIGN_END);
  shown->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_end(*shown, true, true);
  return row;
}

}  // namespace

// Text that doesn't parse as ISO 8601 is shown as the service sent it: "soon" stays "soon". A
// parsed time is reduced to whole seconds and formatted in the user's language, with `now` passed
// on to the formatter.
std::string inviteExpiryText(const std::string& expiresAt, AppLanguage language, std::optional<async::WallTime> now) {
  const auto time = parseIso8601(expiresAt);
  if (!time) return expiresAt;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count();
  return dateTimeText(seconds, language == AppLanguage::ru ? "ru" : "en", now);
}

// The order of the checks is the rule. Loading wins over anything left from an earlier preview,
// then a failed check, and the claim's phase counts only once there is a valid invitation. A
// preview marked valid but without an invitation ends as unavailable, like a refusal.
AcceptDisplay acceptDisplayOf(const AcceptShareState& s) {
  if (s.loading) return AcceptDisplay::loading;
  if (s.previewFailed) return AcceptDisplay::checkFailed;
  if (s.preview && s.preview->valid && s.preview->invite) {
    switch (s.phase) {
      // A claim in progress keeps the invitation on screen; the difference is in its button.
      case ClaimPhase::ready:
      case ClaimPhase::claiming: return AcceptDisplay::invitation;
      case ClaimPhase::provisioning: return AcceptDisplay::provisioning;
      case ClaimPhase::provisioningSlow: return AcceptDisplay::provisioningSlow;
      case ClaimPhase::done: return AcceptDisplay::done;
    }
  }
  return AcceptDisplay::unavailable;
}

AcceptShareScreen::AcceptShareScreen(state::ProviderContainer& container, std::string code,
                                     AcceptShareNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  // A press redraws only after its own handler has returned: the redraw replaces the button.
  flow_ = std::make_unique<AcceptShareFlow>(container, std::move(code), std::move(navigation),
                                            [this] { scheduleRedraw(); }, [this] { return language(); });
  // page_ is a member, so it stays in place for the screen's whole life; redraw() exchanges just
  // the content inside it.
  pack_start(page_, true, true);
  page_.content().set_orientation(Gtk::ORIENTATION_VERTICAL);
  show_all();
  redraw();
  // Started without waiting for the screen to be placed. An answer that comes early is kept in the
  // flow's state and drawn once the texts can be found.
  flow_->previewInvite().detach();
}

// The idle handler holds a bare pointer to the screen, so one still queued would run on a
// destroyed object.
AcceptShareScreen::~AcceptShareScreen() { pendingRedraw_.disconnect(); }

// Several changes before the loop is idle give one redraw, which reads the state as it is then.
// Returning false removes the handler, and that lets the next change schedule again.
void AcceptShareScreen::scheduleRedraw() {
  if (pendingRedraw_.connected()) return;
  pendingRedraw_ = Glib::signal_idle().connect([this] {
    redraw();
    return false;
  });
}

// Built before it is placed under the root's scope: English until then.
const JoiningTexts& AcceptShareScreen::t() const { return kJoiningTexts.pick(findAppLOf(*this)); }
// The flow calls this through its callback when it needs a text, so a message follows the language
// of that moment, not the one at construction.
AppLanguage AcceptShareScreen::language() const {
  const AppL* texts = findAppLOf(*this);
  return texts ? appLanguageOf(*texts) : AppLanguage::en;
}

// Placement is what makes the texts reachable. Without this redraw the page would stay empty until
// the flow's next change, and for good if the preview had already been answered.
void AcceptShareScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  redraw();
}

// The head and the actions must be managed widgets, since the card takes them over. An empty title
// leaves its line out; the actions are stacked from top to bottom in the order given.
Gtk::Widget* AcceptShareScreen::resultCard(Gtk::Widget* head, const std::string& title, const std::string& line,
                                           std::vector<Gtk::Widget*> actions) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  head->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  if (!title.empty()) column->pack_start(*wrappedLine(title, {.size = 20, .weight = 700}, true), Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLine(line, {.size = 14, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}, true),
                     Gtk::PACK_SHRINK);
  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  buttons->set_margin_top(8);
  for (auto* action : actions) buttons->pack_start(*action, Gtk::PACK_SHRINK);
  column->pack_start(*buttons, Gtk::PACK_SHRINK);
  return Gtk::manage(new SurfaceCard(*column, {.insetH = 20, .insetV = 24}));
}

// `invite` refers into the flow's state and is read only while the view is built. The button's
// handler captures the screen instead, as the state may have changed by the time it is pressed.
Gtk::Widget* AcceptShareScreen::invitationView(const JoiningTexts& texts, const InvitePreview& invite) {
  const auto& s = flow_->state();
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  auto* badge = Gtk::manage(new IconBadge("group_add", {.colour = PaletteColour(&AppPalette::success), .size = 56}));
  badge->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*badge, Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLine(std::string(texts.acceptTitle), {.size = 22, .weight = 700}, true), Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLine(std::string(texts.acceptLine), {.size = 14, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}, true),
                     Gtk::PACK_SHRINK);

  auto* details = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  // The service may leave the plan's name out, and a fixed name then fills the row.
  details->pack_start(*detailRow("shield", std::string(texts.planLabel), invite.tariffName.value_or("Quorvane"), "plan"),
                      Gtk::PACK_SHRINK);
  details->pack_start(*detailRow("devices", std::string(texts.devicesLabel), std::to_string(invite.deviceLimit), "devices"),
                      Gtk::PACK_SHRINK);
  details->pack_start(*detailRow("calendar_today", std::string(texts.validUntilLabel),
                                 inviteExpiryText(invite.expiresAt, language()), "valid-until"),
                      Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new SurfaceCard(*details)), Gtk::PACK_SHRINK);

  auto* terms = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  terms->set_margin_start(4);
  for (const auto term : {texts.term1, texts.term2, texts.term3}) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* mark = Gtk::manage(new IconGlyph("check", 16, &AppPalette::success));
    mark->set_valign(Gtk::ALIGN_START);
    row->pack_start(*mark, Gtk::PACK_SHRINK);
    row->pack_start(*wrappedLine(std::string(term), {.size = 13, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
                    true, true);
    terms->pack_start(*row, Gtk::PACK_SHRINK);
  }
  column->pack_start(*terms, Gtk::PACK_SHRINK);

  // The error stands above the button, which works again once the phase is back to ready: pressing
  // it is the retry, and the flow decides whether the claim key is reused.
  if (s.claimError) {
    auto* banner = Gtk::manage(new TintedMessageBox(&AppPalette::danger, *s.claimError, "error_outline"));
    banner->set_name("claim-error");
    column->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  const bool claiming = s.phase == ClaimPhase::claiming;
  auto* accept = filled(std::string(texts.acceptTitle), "accept", [this] { flow_->claimInvite().detach(); });
  accept->setIcon("check");
  accept->setIconSpinning(claiming);
  // Insensitive while the claim runs, so a second press can't start another claim beside it. The
  // redraw after the answer builds a fresh button, enabled unless a claim is running.
  accept->set_sensitive(!claiming);
  column->pack_start(*accept, Gtk::PACK_SHRINK);
  return column;
}

void AcceptShareScreen::redraw() {
  if (findAppLOf(*this) == nullptr) return;  // drawn once it is placed
  auto& content = page_.content();
  // The loop runs over a copy of the child list, so removing doesn't disturb it. Removal also
  // destroys the managed widgets, the button just pressed among them, which is why flow changes
  // reach this method through the idle loop.
  for (auto* child : content.get_children()) content.remove(*child);
  const JoiningTexts& texts = t();
  page_.setTitle(std::string(texts.acceptAppBar));
  const auto& s = flow_->state();
  auto toSubscriptions = [this] { flow_->goToSubscriptions(); };
  Gtk::Widget* shown = nullptr;
  switch (acceptDisplayOf(s)) {
    case AcceptDisplay::loading: {
      auto* spinner = Gtk::manage(new Spinner(32, 3));
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_margin_top(160);
      shown = spinner;
      break;
    }
    case AcceptDisplay::checkFailed:
      shown = resultCard(Gtk::manage(new IconBadge("cloud_off", {.colour = PaletteColour(&AppPalette::warning), .size = 56})),
                         "", std::string(texts.checkFailed),
                         {filled(std::string(texts.retry), "retry", [this] { flow_->retryPreview().detach(); }),
                          textButton(std::string(texts.goToSubscriptions), "subscriptions", toSubscriptions)});
      break;
    // Both dereferences rest on acceptDisplayOf(), which returns invitation only when the preview
    // and its invitation are present. Loosening its checks would break this line.
    case AcceptDisplay::invitation: shown = invitationView(texts, *s.preview->invite); break;
    // The flow is still looking by itself here, so there is no button to check, just a way to
    // leave.
    case AcceptDisplay::provisioning: {
      auto* ring = Gtk::manage(new Spinner(40, 3.5));
      shown = resultCard(ring, "", std::string(texts.provisioning),
                         {textButton(std::string(texts.goToSubscriptions), "subscriptions", toSubscriptions)});
      break;
    }
    // The scheduled looks are used up, so nothing more happens until the user asks; checking again
    // therefore becomes the main button.
    case AcceptDisplay::provisioningSlow:
      shown = resultCard(Gtk::manage(new IconGlyph("hourglass_top", 44, &AppPalette::warning)), "",
                         std::string(texts.provisioningSlow),
                         {filled(std::string(texts.checkAgain), "check-again", [this] { flow_->checkSeatAgain().detach(); }),
                          outlined(std::string(texts.goToSubscriptions), "subscriptions", toSubscriptions)});
      break;
    case AcceptDisplay::done: {
      std::vector<Gtk::Widget*> actions;
      // Connecting needs the seat's key. A claim that ended without one, such as an answer naming
      // no seat, offers the list of subscriptions as its main button instead.
      if (s.seatKey) {
        auto* connect = filled(std::string(texts.connect), "connect", [this] { flow_->connectClaimedSeat().detach(); });
        connect->setIcon("bolt");
        actions.push_back(connect);
        actions.push_back(outlined(std::string(texts.goToSubscriptions), "subscriptions", toSubscriptions));
      } else {
        actions.push_back(filled(std::string(texts.goToSubscriptions), "subscriptions", toSubscriptions));
      }
      shown = resultCard(Gtk::manage(new DoneMark()), std::string(texts.doneTitle), std::string(texts.doneLine),
                         std::move(actions));
      break;
    }
    case AcceptDisplay::unavailable: {
      auto* head = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::danger).withOpacity(0.1), .radius = 18}));
      head->setInsets(14, 14);
      head->add(*Gtk::manage(new IconGlyph("link_off", 30, &AppPalette::danger)));
      // The refusal's own text when there was a preview, otherwise nothing, and then the default
      // line is used.
      const auto message = s.preview ? std::optional<std::string>(s.preview->message) : std::nullopt;
      // A message is shown only through its matching text: "Срок действия приглашения истёк"
      // becomes the sentence about an expired invite in the user's language, while "Something odd"
      // matches no fragment and gives the default line.
      const std::string line =
          inviteErrorText(message, language()).value_or(std::string(texts.unavailableDefault));
      shown = resultCard(head, std::string(texts.unavailableTitle), line,
                         {filled(std::string(texts.enterAnother), "enter-another", [this] { flow_->enterAnotherInvite(); }),
                          textButton(std::string(texts.goToSubscriptions), "subscriptions", toSubscriptions)});
      break;
    }
  }
  shown->set_name(shown->get_name().empty() ? "display" : shown->get_name());
  content.pack_start(*shown, Gtk::PACK_SHRINK);
  // Newly made GTK widgets start hidden, so the whole subtree has to be shown after each rebuild.
  content.show_all();
}

}  // namespace qv
