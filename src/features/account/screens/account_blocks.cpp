/*
 * Builds the blocks that account screens are put together from: a frame with a top bar, a step
 * header, two kinds of row, and helpers for texts and dates. Each constructor sets up its
 * children, packs them and ends by showing them, so a caller only has to place the block. Children
 * held as members live as long as the block, while those made on the spot go through Gtk::manage
 * and belong to their container. Wording comes from accountScreenTexts, picked by the AppL passed
 * in.
 */
#include "features/account/screens/account_blocks.h"

#include <chrono>

#include "features/account/screens/account_screen_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"

namespace qv {
namespace {

// The danger form of the step icon: a 56 px circle tinted at 12 % around the 26 px icon.
Gtk::Widget* dangerIcon(const std::string& icon) {
  auto* circle = Gtk::manage(new TintedSurface(
      {.fill = PaletteColour(&AppPalette::danger).withOpacity(0.12), .radius = 28}));
  circle->set_size_request(56, 56);
  auto* glyph = Gtk::manage(new IconGlyph(icon, 26, &AppPalette::danger));
  glyph->set_halign(Gtk::ALIGN_CENTER);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  circle->add(*glyph);
  // Without this the surface would be stretched to the width of its parent and lose its round
  // shape, as the radius of 28 is half of 56 px.
  circle->set_halign(Gtk::ALIGN_CENTER);
  return circle;
}

}  // namespace

// Replaces the first occurrence only and does not look inside the inserted value: "{x} and {x}"
// with "A" for "{x}" gives "A and {x}". A text without the placeholder comes back unchanged.
std::string fillIn(std::string_view text, std::string_view placeholder, const std::string& value) {
  std::string out(text);
  if (const auto at = out.find(placeholder); at != std::string::npos) out.replace(at, placeholder.size(), value);
  return out;
}

AccountScreenFrame::AccountScreenFrame(std::string title, std::function<void()> back)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), title_(std::move(title), {.size = 17, .weight = 600}) {
  set_name("AccountScreenFrame");
  column_.set_hexpand(true);
  // An empty function means a screen with no way back: no arrow is made and the title takes the
  // wider margin of 16 below.
  if (back) {
    back_ = Gtk::manage(new AuthIconLink("arrow_back", "", &AppPalette::textPrimary, std::move(back), 22));
    scaffold_.topBar().pack_start(*back_, Gtk::PACK_SHRINK);
  }
  title_.set_name("AccountScreenTitle");
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_margin_start(back_ ? 4 : 16);
  scaffold_.topBar().pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(scaffold_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

AccountStepHeader::AccountStepHeader(const AppL& texts, AccountStepHeaderOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      danger_(options.danger),
      title_(options.title),
      text_(options.text) {
  set_name("AccountStepHeader");
  const AccountScreenTexts& t = accountScreenTexts.pick(texts);
  Gtk::Widget* icon = options.danger ? dangerIcon(options.icon) : Gtk::manage(new GlowCard(options.icon, false));
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_margin_bottom(16);
  pack_start(*icon, Gtk::PACK_SHRINK);
  // Both numbers are needed, or the line is left out. With 2 and 3 it is the prefix, "2", the
  // joining word and "3".
  if (options.stepNumber && options.stepCount) {
    stepLine_ = std::string(t.stepPrefix) + std::to_string(*options.stepNumber) + std::string(t.stepOf) +
                std::to_string(*options.stepCount);
    auto* line = Gtk::manage(new PaletteLabel(
        stepLine_, {.size = 11.5, .weight = 700, .letterSpacing = 1.2, .colour = &AppPalette::textMuted}));
    line->set_name("AccountStepLine");
    line->set_margin_bottom(6);
    pack_start(*line, Gtk::PACK_SHRINK);
  }
  pack_start(title_, Gtk::PACK_SHRINK);
  text_.set_margin_top(8);
  pack_start(text_, Gtk::PACK_SHRINK);
  // The caller's widget is packed last, and its top margin and horizontal alignment are
  // overwritten here.
  if (options.extra) {
    options.extra->set_margin_top(12);
    options.extra->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*options.extra, Gtk::PACK_SHRINK);
  }
  set_margin_bottom(24);
  show_all_children();
}

AccountBulletRow::AccountBulletRow(const std::string& icon, const std::string& text)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10),
      icon_(icon, 18, &AppPalette::textMuted),
      text_(text, {.size = 13.5, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}) {
  set_name("AccountBulletRow");
  icon_.set_valign(Gtk::ALIGN_START);
  // The text's first line is taller than the icon (line height 1.4): the icon sits on its middle.
  icon_.set_margin_top(3);
  text_.set_line_wrap(true);
  // Breaks between words where possible and inside a word that is too long for the line, so a long
  // address cannot widen the row.
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text_.set_xalign(0);
  text_.set_hexpand(true);
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  set_margin_bottom(12);
  show_all_children();
}

SubscriptionEndRow::SubscriptionEndRow(const AppL& texts, const BlockingSubscription& subscription)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10),
      icon_(subscription.kind == "seat" ? "group" : "key", 18, &AppPalette::textMuted),
      name_(subscription.title.empty() ? std::string(accountScreenTexts.pick(texts).subscription) : subscription.title,
            {.size = 13.5, .colour = &AppPalette::textPrimary}),
      end_(subscription.expiresAt
               ? std::string(accountScreenTexts.pick(texts).until) + accountDateText(texts, *subscription.expiresAt)
               : std::string(accountScreenTexts.pick(texts).whileTrafficLasts),
           {.size = 12.5, .colour = &AppPalette::textMuted}) {
  set_name("SubscriptionEndRow");
  // The name gives way when space is short; the end text on the right is not shortened, so the
  // date stays readable.
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_single_line_mode(true);
  name_.set_xalign(0);
  name_.set_hexpand(true);
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(name_, Gtk::PACK_EXPAND_WIDGET);
  pack_end(end_, Gtk::PACK_SHRINK);
  set_margin_top(8);
  set_margin_bottom(8);
  show_all_children();
}

// One subscription without an end date makes the whole answer empty, since no date can then be
// called the last. Ends on 3 and 9 May give 9 May; with an open-ended one among them the result is
// std::nullopt. An empty list gives the same, so callers must tell the two apart themselves.
std::optional<ApiTime> latestSubscriptionEnd(const std::vector<BlockingSubscription>& subscriptions) {
  std::optional<ApiTime> latest;
  for (const auto& s : subscriptions) {
    if (!s.expiresAt) return std::nullopt;
    if (!latest || *s.expiresAt > *latest) latest = s.expiresAt;
  }
  return latest;
}

std::string accountDateText(const AppL& texts, ApiTime time) {
  // The cast changes only the resolution of the time, not its clock; if the target is coarser, the
  // fraction is dropped.
  return dateText(std::chrono::time_point_cast<async::WallTime::duration>(time), texts.localeName());
}

}  // namespace qv
