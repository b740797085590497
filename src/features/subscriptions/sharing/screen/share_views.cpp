/*
 * Builds the widgets of the share screen: the seat bar and its legend, notice cards, the
 * before-and-after figures, the link panel, the invite and participant rows, and the device
 * stepper. Data comes in through constructors as finished numbers and ShareTexts strings, and
 * presses go out through the callbacks handed in, so no widget here changes an invite or a seat
 * itself. After construction only colours are refreshed, when the style or the button look
 * changes. Withdrawing an invite or a seat takes two steps: the row's first button calls ask, and
 * a row whose id is in marks.confirming then offers keep or confirm. Children made with
 * Gtk::manage belong to the container they are packed into.
 */
#include "features/subscriptions/sharing/screen/share_views.h"

#include <fmt/format.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/separator.h>

#include "features/subscriptions/rules/subscription_status.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "ui/kit/badges.h"
#include "ui/kit/cards.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/spinner.h"

namespace qv {
namespace {

// Makes a left-aligned managed label that the caller must pack into a container, which then owns
// it. Without wrap, text too wide for its place ends in an ellipsis; with wrap it flows onto more
// lines.
PaletteLabel* label(std::string text, PaletteTextStyle style, bool wrap = false) {
  auto* l = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  l->set_xalign(0);
  if (wrap) {
    l->set_line_wrap(true);
    // WORD_CHAR breaks inside a word when the word alone is wider than the line, which a long link
    // without spaces needs.
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  } else {
    l->set_ellipsize(Pango::ELLIPSIZE_END);
  }
  return l;
}

// Centred alignment keeps the spinner from being stretched by its row. A caller may override it
// afterwards, as ShareNoticeCard does to put the spinner at the start.
Spinner* smallSpinner() {
  auto* s = Gtk::manage(new Spinner(18, 2));
  s->set_valign(Gtk::ALIGN_CENTER);
  s->set_halign(Gtk::ALIGN_CENTER);
  s->set_size_request(40, 40);
  return s;
}

// The numbers are set between the three text pieces with no spaces added, so each piece carries
// its own. A limit of 2 in a total of 5 gives holdsBefore, 2, holdsOf, 5, holdsAfter.
std::string holdsText(const ShareTexts& t, std::int64_t limit, std::int64_t total) {
  return fmt::format("{}{}{}{}{}", t.holdsBefore, limit, t.holdsOf, total, t.holdsAfter);
}

// A null set counts as empty, so a caller with no busy rows may pass no set at all.
bool contains(const std::set<std::int64_t>* set, std::int64_t id) { return set && set->count(id) > 0; }

// A row of a divided card: the card has no insets of its own.
Gtk::Box* cardRow() {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->set_margin_start(16);
  row->set_margin_end(10);
  row->set_margin_top(10);
  row->set_margin_bottom(10);
  return row;
}

}  // namespace

// ---- buttons ----

TintedIconButton::TintedIconButton(std::string icon, std::string tooltip, PaletteColour colour,
                                   std::function<void()> action)
    : RoundIconButton(std::move(icon), std::move(tooltip), std::move(action)), colour_(colour) {
  // While the base constructor runs, colour_ is not set yet, so the tint can only be applied once
  // the members exist.
  refreshLook();
}

// The base look is set first and only its colour is replaced, since the base call would otherwise
// overwrite the tint. With no action the method stops early and the base's own look stays.
void TintedIconButton::refreshLook() {
  RoundIconButton::refreshLook();
  if (!hasAction()) return;
  auto style = icon().textStyle();
  style.colour = colour_;
  icon().setStyle(style);
}

// A button of plain text with an optional leading icon. An empty action is allowed and gives a
// greyed button that cannot be pressed.
ShareTextButton::ShareTextButton(std::string label, std::function<void()> action, PaletteColour colour,
                                 std::optional<std::string> icon)
    : KitButton(std::move(action)), colour_(colour), label_(std::move(label)) {
  surface_.setInsets(12, 8);
  if (icon) {
    icon_ = std::make_unique<IconGlyph>(*icon, 18, colour);
    row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  row_.set_halign(Gtk::ALIGN_CENTER);
  surface_.add(row_);
  show_all_children();
  // Runs last because it colours both the label and the icon, which must exist by then.
  refreshLook();
}

void ShareTextButton::refreshLook() {
  // Sensitivity and colour both follow hasAction(), so a button that cannot be pressed also looks
  // faint. Label and icon get the same colour.
  set_sensitive(hasAction());
  const PaletteColour colour = hasAction() ? colour_ : PaletteColour(&AppPalette::textFaint);
  label_.setStyle({.size = 13.5, .weight = 600, .colour = colour});
  if (icon_) {
    auto style = icon_->textStyle();
    style.colour = colour;
    icon_->setStyle(style);
  }
}

// ---- seat summary pieces ----

SeatBar::SeatBar(std::int64_t total, std::int64_t used, std::int64_t shared, std::int64_t pending,
                 std::string spokenLabel)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      total_(total),
      used_(used),
      shared_(shared),
      pending_(pending),
      spoken_(std::move(spokenLabel)) {
  // The bar is only painted, so the counts reach a pointer user through the tooltip and a screen
  // reader through the accessible name.
  set_tooltip_text(spoken_);
  if (auto accessible = get_accessible()) accessible->set_name(spoken_);
  repaint();
}

// The painter holds colours taken from the palette when it was made, so a style change needs a new
// painter and not just a redraw.
void SeatBar::on_style_updated() {
  Gtk::Box::on_style_updated();
  repaint();
}

// Called from the constructor and on each style change. The first call creates the view and later
// ones hand it a new painter, so the bar never gains a second child.
void SeatBar::repaint() {
  painter_ = seatBarPainter(total_, used_, shared_, pending_, paletteOf(*this));
  if (!painter_) {
    set_visible(false);
    // Hiding alone is not enough: a parent's show_all_children would show the bar again. This flag
    // makes such calls pass over it.
    set_no_show_all(true);
    return;
  }
  if (!view_) {
    view_ = Gtk::manage(new PainterView<SeatSlotsPainter>(*painter_));
    view_->set_size_request(-1, 22);
    pack_start(*view_, Gtk::PACK_EXPAND_WIDGET);
    // Shown explicitly, so the view's visibility does not depend on a later show_all from a
    // parent.
    view_->show();
  } else {
    view_->setPainter(*painter_);
  }
}

SeatLegend::SeatLegend(const std::vector<LegendEntry>& entries) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  auto* flow = Gtk::manage(new Gtk::FlowBox());
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_column_spacing(14);
  flow->set_row_spacing(4);
  // Entries keep their own widths, so a short caption does not take as much room as the longest
  // one. The line breaks when space runs out or after 8 entries.
  flow->set_homogeneous(false);
  flow->set_max_children_per_line(8);
  for (const auto& entry : entries) {
    texts_.push_back(entry.text);
    auto* item = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* square = Gtk::manage(new PainterView<SeatSlotsPainter>(legendSlotPainter(entry.kind, paletteOf(*this))));
    square->set_size_request(11, 11);
    square->set_valign(Gtk::ALIGN_CENTER);
    item->pack_start(*square, Gtk::PACK_SHRINK);
    item->pack_start(*label(entry.text, {.size = 11.5, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
    flow->add(*item);
    // The square takes the palette of the page it lands on.
    square->signal_style_updated().connect([square, kind = entry.kind] {
      square->setPainter(legendSlotPainter(kind, paletteOf(*square)));
    });
  }
  pack_start(*flow, Gtk::PACK_SHRINK);
}

SeatCountLabel::SeatCountLabel(std::string caption, std::int64_t number) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5) {
  pack_start(*label(std::move(caption), {.size = 11.5, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
  pack_start(*label(std::to_string(number), {.size = 12.5, .weight = 600, .colour = &AppPalette::textSecondary}),
             Gtk::PACK_SHRINK);
}

// The card has three forms. An empty retry gives the message alone, even if retrying is true; a
// retry with retrying set shows a spinner; otherwise the button is shown. As the spinner replaces
// the button, a second retry cannot be pressed while one is running.
ShareNoticeCard::ShareNoticeCard(std::string message, ShareCardTone tone, std::function<void()> retry, bool retrying,
                                 std::string retryLabel)
    : tone_(tone) {
  const bool danger = tone == ShareCardTone::danger;
  setLook({.fill = danger ? PaletteColour(&AppPalette::danger).withOpacity(0.08) : PaletteColour(&AppPalette::surface),
           .outline = danger ? PaletteColour(&AppPalette::danger).withOpacity(0.30) : PaletteColour(&AppPalette::border),
           .radius = 16});
  setInsets(16, 14);
  message_.setStyle({.size = 13.5,
                     .lineHeight = 1.4,
                     .colour = danger ? PaletteColour(&AppPalette::danger) : PaletteColour(&AppPalette::textSecondary)});
  message_.setText(std::move(message));
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  column_.pack_start(message_, Gtk::PACK_SHRINK);
  if (retry) {
    if (retrying) {
      auto* spinner = smallSpinner();
      spinner->set_halign(Gtk::ALIGN_START);
      column_.pack_start(*spinner, Gtk::PACK_SHRINK);
      spinning_ = true;
    } else {
      retry_ = Gtk::manage(new ShareTextButton(std::move(retryLabel), std::move(retry), &AppPalette::textPrimary, "refresh"));
      retry_->set_halign(Gtk::ALIGN_START);
      retry_->set_name("share-retry");
      column_.pack_start(*retry_, Gtk::PACK_SHRINK);
    }
  }
  add(column_);
  show_all_children();
}

// ---- the confirmation step ----

SeatCountCell::SeatCountCell(std::string caption, std::int64_t value, bool struck)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6) {
  auto* c = Gtk::manage(new MonoCaption(std::move(caption)));
  c->set_xalign(0);
  pack_start(*c, Gtk::PACK_SHRINK);
  PaletteTextStyle figure = monoCaptionTextStyle(22, struck ? PaletteColour(&AppPalette::textMuted)
                                                            : PaletteColour(&AppPalette::textPrimary));
  // The caption style is reused for its typeface, while weight and letter spacing are reset so the
  // number reads as a figure and not as a caption.
  figure.weight = 600;
  figure.letterSpacing = 0;
  auto* v = Gtk::manage(new Gtk::Label());
  v->set_xalign(0);
  // The strike line in the faint colour, apart from the muted figure.
  auto applyMarkup = [v, figure, value, struck] {
    std::string markup = paletteMarkup(*v, figure, std::to_string(value));
    if (struck) {
      // The mask drops the alpha byte and the format pads with zeros to six digits: 0xFF00A0B0
      // becomes #00A0B0. Without the padding, a colour with a low red part would come out too
      // short.
      const Argb faint = paletteOf(*v).textFaint;
      markup = fmt::format("<span strikethrough=\"true\" strikethrough_color=\"#{:06X}\">{}</span>",
                           static_cast<unsigned>(faint.value & 0xFFFFFF), markup);
    }
    v->set_markup(markup);
  };
  // Run once by hand so the label has text at once, then again on each style change.
  applyMarkup();
  v->signal_style_updated().connect(applyMarkup);
  pack_start(*v, Gtk::PACK_SHRINK);
}

// The three numbers are shown as passed and not derived from one another, so the caller must keep
// them consistent, for example 5 now, 2 handed over and 3 after. The count also selects the plural
// form for the locale.
SeatCountChange::SeatCountChange(const ShareTexts& t, std::int64_t now, std::int64_t after, std::int64_t count) {
  setLook({.outline = PaletteColour(&AppPalette::border), .radius = 14});
  setInsets(14, 12);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  row->pack_start(*Gtk::manage(new SeatCountCell(std::string(t.youHaveNow), now, true)), Gtk::PACK_SHRINK);
  auto* arrow = Gtk::manage(new IconGlyph("arrow_forward", 20, &AppPalette::textMuted));
  // Bottom alignment puts the arrow beside the figures and not beside the captions above them.
  arrow->set_valign(Gtk::ALIGN_END);
  row->pack_start(*arrow, Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new SeatCountCell(std::string(t.youllHave), after, false)), Gtk::PACK_SHRINK);
  column_.pack_start(*row, Gtk::PACK_SHRINK);
  count_.setStyle({.size = 12.5, .weight = 500, .colour = &AppPalette::textSecondary});
  count_.setText(pluralText(t.locale, count, t.toParticipant));
  count_.set_xalign(0);
  column_.pack_start(count_, Gtk::PACK_SHRINK);
  add(column_);
  show_all_children();
}

ShareHint::ShareHint(std::string text) : icon_("info", 18, &AppPalette::warning) {
  setLook({.fill = PaletteColour(&AppPalette::warning).withOpacity(0.10), .radius = 12});
  setInsets(12, 10);
  text_.setStyle({.size = 12.5, .lineHeight = 1.4, .colour = &AppPalette::warning});
  text_.setText(std::move(text));
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  icon_.set_valign(Gtk::ALIGN_START);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
  show_all_children();
}

// ---- the link panel ----

InviteLinkReadyPanel::InviteLinkReadyPanel(const ShareTexts& t, std::string link, LinkPanelActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), link_(std::move(link)) {
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  head->pack_start(*Gtk::manage(new IconGlyph("check_circle", 20, &AppPalette::success)), Gtk::PACK_SHRINK);
  head->pack_start(*label(std::string(t.linkReady), {.size = 13.5, .weight = 700}), Gtk::PACK_SHRINK);
  pack_start(*head, Gtk::PACK_SHRINK);

  auto* frame = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh),
                                               .outline = PaletteColour(&AppPalette::border), .radius = 12}));
  frame->setInsets(12, 10);
  auto* linkText = label(link_, {.size = 12.5, .weight = 500}, true);
  // Selectable text lets the user mark and copy the link by hand, apart from the copy button.
  linkText->set_selectable(true);
  linkText->set_name("share-link");
  frame->add(*linkText);
  pack_start(*frame, Gtk::PACK_SHRINK);

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* send = Gtk::manage(new PrimaryButton(std::string(t.send), std::move(actions.send)));
  send->setIcon("send");
  send->set_size_request(-1, 44);
  send->set_name("share-send");
  row->pack_start(*send, Gtk::PACK_EXPAND_WIDGET);
  auto* copy = Gtk::manage(new SecondaryButton("", std::move(actions.copy)));
  copy->setIcon("content_copy");
  copy->set_hexpand(false);
  copy->set_size_request(52, 44);
  copy->set_tooltip_text(std::string(t.copyLink));
  copy->set_name("share-copy");
  row->pack_start(*copy, Gtk::PACK_SHRINK);
  pack_start(*row, Gtk::PACK_SHRINK);

  pack_start(*label(std::string(t.linkNote), {.size = 11.5, .lineHeight = 1.5, .colour = &AppPalette::textMuted}, true),
             Gtk::PACK_SHRINK);
  auto* another = Gtk::manage(new ShareTextButton(std::string(t.createAnother), std::move(actions.createAnother),
                                                  &AppPalette::textPrimary, "add"));
  another->set_halign(Gtk::ALIGN_START);
  another->set_name("share-create-another");
  pack_start(*another, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- open invites ----

ActiveInvitesCard::ActiveInvitesCard(const ShareTexts& t, const std::vector<InviteInfo>& invites, std::int64_t total,
                                     ShareRowMarks marks, InviteRowActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  pack_start(*Gtk::manage(new SectionHeader(std::string(t.activeInvites))), Gtk::PACK_SHRINK);
  // Only the texts are passed in, so the language for dates is derived from their locale: "ru"
  // gives Russian and any other value English.
  const AppLanguage language = t.locale == "ru" ? AppLanguage::ru : AppLanguage::en;
  std::vector<Gtk::Widget*> rows;
  for (const InviteInfo& invite : invites) {
    auto* row = cardRow();
    auto* text = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
    // A missing label and an empty one are treated alike, and both fall back to the general invite
    // title.
    const std::string title = invite.label && !invite.label->empty() ? *invite.label : std::string(t.invite);
    const std::string detail = holdsText(t, invite.deviceLimit, total) + " · " + std::string(t.until) +
                               shareTimeText(invite.expiresAt, language);
    rowTexts_.push_back(title);
    rowTexts_.push_back(detail);
    text->pack_start(*label(title, {.size = 14, .weight = 600}), Gtk::PACK_SHRINK);
    text->pack_start(*label(detail, {.size = 12, .colour = &AppPalette::textMuted}, true), Gtk::PACK_SHRINK);
    text->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    const std::string id = std::to_string(invite.id);
    const bool busy = contains(marks.busy, invite.id);
    // Busy wins over confirming: while a request for this invite runs, the row returns to its
    // normal form with a spinner in place of the cancel button, so it cannot be revoked twice.
    // Copy and send stay available. With nothing being confirmed, the empty optional differs from
    // every id.
    if (marks.confirming != invite.id || busy) {
      // The invite is captured by value, because the vector it comes from need not live until the
      // button is pressed. The callbacks are copied and not moved, since the next rows use them
      // too.
      auto* copy = Gtk::manage(new RoundIconButton("content_copy", std::string(t.copyLink), [copy = actions.copy, invite] {
        copy(invite);
      }));
      copy->set_name("invite-copy-" + id);
      auto* send = Gtk::manage(new RoundIconButton("send", std::string(t.send), [send = actions.send, invite] {
        send(invite);
      }));
      send->set_name("invite-send-" + id);
      row->pack_start(*copy, Gtk::PACK_SHRINK);
      row->pack_start(*send, Gtk::PACK_SHRINK);
      if (busy) {
        auto* spinner = smallSpinner();
        spinner->set_name("invite-busy-" + id);
        row->pack_start(*spinner, Gtk::PACK_SHRINK);
      } else {
        // This button only asks. The action that withdraws the invite is on the revoke button of
        // the confirming form.
        auto* cancel = Gtk::manage(new TintedIconButton("close", std::string(t.cancelInvite), &AppPalette::danger,
                                                        [ask = actions.ask, invite] { ask(invite); }));
        cancel->set_name("invite-cancel-" + id);
        row->pack_start(*cancel, Gtk::PACK_SHRINK);
      }
    } else {
      auto* keep = Gtk::manage(new ShareTextButton(std::string(t.cancel), actions.dismiss));
      keep->set_name("invite-keep-" + id);
      auto* revoke = Gtk::manage(new ShareTextButton(std::string(t.revoke), [cancel = actions.cancel, invite] {
        cancel(invite);
      }, &AppPalette::danger));
      revoke->set_name("invite-revoke-" + id);
      row->pack_start(*keep, Gtk::PACK_SHRINK);
      row->pack_start(*revoke, Gtk::PACK_SHRINK);
    }
    rows.push_back(row);
  }
  auto* card = Gtk::manage(new DividedCard(rows, 16));
  pack_start(*card, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- participants ----

ParticipantsCard::ParticipantsCard(const ShareTexts& t, AppLanguage language,
                                   const std::vector<ParticipantInfo>& participants, std::int64_t total,
                                   ShareRowMarks marks, std::optional<std::int64_t> available,
                                   ParticipantRowActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  // The count is appended straight after the text, so the text must bring its own separator.
  pack_start(*Gtk::manage(new SectionHeader(fmt::format("{}{}", t.participants, participants.size()))),
             Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> rows;
  for (const ParticipantInfo& participant : participants) {
    auto* row = cardRow();
    auto* text = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
    const std::string name = participantDisplayName(participant, language);
    std::vector<std::string> parts;
    // The status comes first but only when there is one, and the last-seen time is likewise left
    // out when it is unknown. The device text is always present, so the detail line is never
    // empty.
    if (auto status = seatStatusText(seatStatusOf(participant), language)) parts.push_back(*status);
    parts.push_back(holdsText(t, participant.deviceLimit, total));
    if (participant.lastSeenAt) parts.push_back(std::string(t.lastSeen) + shareTimeText(*participant.lastSeenAt, language));
    std::string detail;
    // The separator is added only once something precedes the part, so three parts give two dots
    // and a single part gives none.
    for (const auto& part : parts) detail += (detail.empty() ? "" : " · ") + part;
    rowTexts_.push_back(name);
    rowTexts_.push_back(detail);
    text->pack_start(*label(name, {.size = 14, .weight = 600}), Gtk::PACK_SHRINK);
    text->pack_start(*label(detail, {.size = 12, .colour = &AppPalette::textMuted}, true), Gtk::PACK_SHRINK);
    text->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    const std::string id = std::to_string(participant.seatId);
    // Busy is tested first, so a seat that is both busy and being confirmed shows only the
    // spinner. Unlike an invite row, a busy participant row keeps no buttons, so neither the limit
    // nor the seat can be changed until the mark is cleared.
    if (contains(marks.busy, participant.seatId)) {
      auto* spinner = smallSpinner();
      spinner->set_name("participant-busy-" + id);
      row->pack_start(*spinner, Gtk::PACK_SHRINK);
    } else if (marks.confirming == participant.seatId) {
      auto* keep = Gtk::manage(new ShareTextButton(std::string(t.cancel), actions.dismiss));
      keep->set_name("participant-keep-" + id);
      auto* remove = Gtk::manage(new ShareTextButton(std::string(t.remove), [remove = actions.remove, participant] {
        remove(participant);
      }, &AppPalette::danger));
      remove->set_name("participant-confirm-remove-" + id);
      row->pack_start(*keep, Gtk::PACK_SHRINK);
      row->pack_start(*remove, Gtk::PACK_SHRINK);
    } else {
      // The limit button appears only when participantLimitBounds yields a range for this seat and
      // the available devices. Otherwise the row offers removal alone.
      if (participantLimitBounds(participant, available)) {
        auto* change = Gtk::manage(new RoundIconButton("tune", std::string(t.changeDevices),
                                                       [change = actions.changeLimit, participant] { change(participant); }));
        change->set_name("participant-limit-" + id);
        row->pack_start(*change, Gtk::PACK_SHRINK);
      }
      auto* remove = Gtk::manage(new TintedIconButton("person_remove", std::string(t.removeParticipant),
                                                      &AppPalette::danger, [ask = actions.ask, participant] {
                                                        ask(participant);
                                                      }));
      remove->set_name("participant-remove-" + id);
      row->pack_start(*remove, Gtk::PACK_SHRINK);
    }
    rows.push_back(row);
  }
  pack_start(*Gtk::manage(new DividedCard(rows, 16)), Gtk::PACK_SHRINK);
  show_all_children();
}

// Returns a managed row that the caller must pack. The row keeps no state: it shows count and upTo
// as given, does not clamp them, and a press only runs the callback. Keeping the count within
// bounds and showing the new figure are therefore the caller's part.
Gtk::Widget* countStepper(const ShareTexts& t, std::int64_t count, std::int64_t upTo, std::function<void()> fewer,
                          std::function<void()> more) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* minus = Gtk::manage(new RoundIconButton("remove", std::string(t.fewerDevices), std::move(fewer)));
  minus->set_name("share-fewer");
  auto* value = Gtk::manage(new PaletteLabel(std::to_string(count), {.size = 22, .weight = 600}));
  // The minimum width keeps the plus button in place when the count goes from one digit to two,
  // such as from 9 to 10.
  value->set_size_request(48, -1);
  value->set_name("share-count");
  auto* plus = Gtk::manage(new RoundIconButton("add", std::string(t.moreDevices), std::move(more)));
  plus->set_name("share-more");
  auto* bound = Gtk::manage(new PaletteLabel(fmt::format("{}{}", t.upTo, upTo), {.size = 13, .colour = &AppPalette::textMuted}));
  bound->set_name("share-up-to");
  bound->set_margin_start(6);
  row->pack_start(*minus, Gtk::PACK_SHRINK);
  row->pack_start(*value, Gtk::PACK_SHRINK);
  row->pack_start(*plus, Gtk::PACK_SHRINK);
  row->pack_start(*bound, Gtk::PACK_SHRINK);
  return row;
}

}  // namespace qv
