/*
 * Builds the widgets that surround the assistant's answers from chips, labels and boxes. The
 * footer, the welcome card and the person bar take a struct of inputs and build their children
 * once, in the constructor, so a changed state is shown by building a new widget. The raw pointers
 * they keep refer to managed children, which their containers own; a part that was not built
 * leaves its pointer null. RatingCrossFade and SoftCardEntrance are the two that change over time,
 * and both take their durations from motionDuration.
 */
#include "features/support/views/assistant_panel.h"

#include <glibmm/main.h>
#include <gtkmm/overlay.h>
#include <sigc++/adaptors/track_obj.h>

#include "features/support/views/conversation_texts.h"
#include "features/support/views/conversation_views.h"
#include "features/support/views/in_app_links.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/links.h"
#include "ui/kit/motion.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

namespace {

const AssistantPanelTexts& panelTextsOf(const AppL& l10n) { return assistantPanelTexts.pick(l10n); }

// A row that wraps its chips onto as many lines as they need.
WrapRow* wrappingRow() {
  auto* row = Gtk::manage(new WrapRow(6, 6));
  row->set_halign(Gtk::ALIGN_FILL);
  row->set_hexpand(true);
  return row;
}

// Returned by value, so the welcome card and the reason chips can adjust their own copy without
// touching the others.
SupportChip::Look chipLook() {
  return {.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::borderStrong), .radius = 16, .textSize = 13, .paddingX = 10, .paddingY = 6};
}

SupportChip* iconOnly(const std::string& icon, const std::string& tooltip, PaletteColour colour, std::function<void()> action) {
  auto* chip = Gtk::manage(new SupportChip(icon, "", {.text = colour, .radius = 12, .textSize = 14, .paddingX = 4, .paddingY = 3}, std::move(action)));
  // The widgets built here end with show_all_children(), which would bring the empty label back;
  // this flag keeps it hidden.
  chip->label().set_no_show_all(true);
  chip->label().hide();
  chip->set_tooltip_text(tooltip);
  // An icon alone gives a screen reader nothing to say, so the tooltip doubles as the accessible
  // name.
  if (auto accessible = chip->get_accessible()) accessible->set_name(tooltip);
  return chip;
}

// Gives a plain container the role and name of a panel, so assistive technology can present the
// chips inside it as one named group.
void setGroupLabel(Gtk::Widget& widget, const std::string& label) {
  if (auto accessible = widget.get_accessible()) {
    accessible->set_role(Atk::ROLE_PANEL);
    accessible->set_name(label);
  }
}

}  // namespace

// ---- sections ----

std::optional<AppSection> appSectionFor(std::string_view screen) {
  // Both languages go into the label, and the footer picks one when it builds the chip. The label
  // holds string_views, so the texts behind them must outlive the section.
  const auto& en = assistantPanelTexts.en;
  const auto& ru = assistantPanelTexts.ru;
  if (screen == "dashboard") return AppSection{"/subs", "dashboard", {en.sectionSubs, ru.sectionSubs}};
  if (screen == "balance") return AppSection{"/balance", "account_balance_wallet", {en.sectionBalance, ru.sectionBalance}};
  if (screen == "referral") return AppSection{"/referrals", "person_add", {en.sectionInvite, ru.sectionInvite}};
  if (screen == "gifts") return AppSection{"/gifts", "card_giftcard", {en.sectionGifts, ru.sectionGifts}};
  if (screen == "settings") return AppSection{"/profile", "person_outline", {en.sectionProfile, ru.sectionProfile}};
  return std::nullopt;
}

std::vector<AppSection> appSectionsFor(const std::vector<std::string>& screens) {
  std::vector<AppSection> out;
  for (const auto& screen : screens) {
    if (auto section = appSectionFor(screen)) out.push_back(std::move(*section));
  }
  return out;
}

std::string_view toString(AssistantWhyChip chip) {
  switch (chip) {
    case AssistantWhyChip::connect: return "AssistantWhyChip.connect";
    case AssistantWhyChip::payment: return "AssistantWhyChip.payment";
    case AssistantWhyChip::other: return "AssistantWhyChip.other";
    case AssistantWhyChip::human: return "AssistantWhyChip.human";
  }
  return "AssistantWhyChip.unknown";
}

std::optional<std::string> messageForWhyChip(AssistantWhyChip chip, AppLanguage language) {
  const AssistantPanelTexts& t = assistantPanelTexts.pick(language);
  switch (chip) {
    case AssistantWhyChip::connect: return std::string(t.stepsConnect);
    case AssistantWhyChip::payment: return std::string(t.stepsPayment);
    case AssistantWhyChip::other: return std::string(t.stepsOther);
    case AssistantWhyChip::human: return std::nullopt;
  }
  return std::nullopt;
}

// ---- RatingCrossFade ----

RatingCrossFade::RatingCrossFade() {
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  // The stack takes the size of the visible form, so the rated line does not have to fill the room
  // of the larger one.
  set_homogeneous(false);
  // The size changes in one step at the switch; only the fade is animated.
  set_interpolate_size(false);
  set_halign(Gtk::ALIGN_START);
}

void RatingCrossFade::showForm(const std::string& key, Gtk::Widget* child) {
  // A repeated key keeps the form on show and returns before `child` is added, so the stack does
  // not take ownership of it in that case. key_ starts empty, which is also how the first form is
  // recognised.
  if (key == key_) return;
  const bool first = key_.empty();
  // Read before add(): a stack with nothing visible makes its first shown child the visible one,
  // so a later read would return the new form and schedule its removal.
  Gtk::Widget* old = get_visible_child();
  key_ = key;
  add(*child, key);
  // GTK switches only to a child that is itself visible, so this has to come before
  // set_visible_child().
  child->show_all();
  // The first form has nothing to replace and appears at once; later ones fade for up to 200 ms,
  // or not at all under reduced motion.
  const auto duration = first ? std::chrono::microseconds{0} : motionDuration(*this, std::chrono::milliseconds(200));
  set_transition_duration(static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
  set_visible_child(*child);
  // The timer waits for the duration just set plus 20 ms: 220 ms after a full fade, 20 ms when
  // motion is off. Removing the form sooner would cut it out of the running transition.
  if (old) {
    // The old form goes once the fade has ended.
    // (Tracked by the stack: a stack gone meanwhile takes its children with it.)
    Glib::signal_timeout().connect_once(sigc::track_obj([this, old] { remove(*old); }, *this),
                                        static_cast<unsigned>(get_transition_duration()) + 20);
  }
}

// ---- AssistantAnswerFooter ----

AssistantAnswerFooter::AssistantAnswerFooter(const AppL& l10n, AssistantAnswerFooterInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  const AssistantPanelTexts& t = panelTextsOf(l10n);
  set_halign(Gtk::ALIGN_FILL);
  const auto sections = appSectionsFor(inputs.meta.screens);
  if (!sections.empty()) {
    auto* flow = wrappingRow();
    setGroupLabel(*flow, std::string(t.appSections));
    for (const auto& section : sections) {
      // The callback is shared by several chips, so each gets a copy. The path is copied as well,
      // because `sections` ends with this constructor.
      auto open = inputs.onOpenSection;
      auto* chip = Gtk::manage(new SupportChip(section.icon, std::string(section.label.pick(l10n)), chipLook(),
                                               [open, path = section.path] {
                                                 if (open) open(path);
                                               }));
      sections_.push_back(chip);
      flow->add(*chip);
    }
    pack_start(*flow, Gtk::PACK_SHRINK);
  }
  if (inputs.showCallOperator) {
    // This button is the sole user of onCallOperator, so the callback is moved rather than copied.
    operator_ = Gtk::manage(new SupportChip(std::string("support_agent"),
                                            std::string(inputs.callingOperator ? t.callingOperator : t.callOperator),
                                            {.fill = PaletteColour(&AppPalette::inverseFill), .text = &AppPalette::onInverse, .radius = 18, .textSize = 13.5, .weight = 600, .paddingX = 14, .paddingY = 9},
                                            std::move(inputs.onCallOperator)));
    operator_->set_halign(Gtk::ALIGN_START);
    // During a call the button keeps its place, dimmed and not reacting, with the calling text
    // chosen above.
    if (inputs.callingOperator) {
      operator_->setReacts(false);
      operator_->set_opacity(0.6);
    }
    pack_start(*operator_, Gtk::PACK_SHRINK);
  }
  // A rating already given is shown even when canRate is false. A version alone also opens the
  // row, but without the rating part.
  const bool rates = inputs.meta.rating.has_value() || inputs.meta.canRate;
  if (rates || inputs.meta.version) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    if (rates) {
      auto* fade = Gtk::manage(new RatingCrossFade());
      Gtk::Widget* form = nullptr;
      if (!inputs.meta.rating) {
        auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
        setGroupLabel(*buttons, std::string(t.rateAnswer));
        auto rate = inputs.onRate;
        up_ = iconOnly("thumb_up", std::string(t.helpful), &AppPalette::textMuted, [rate] { if (rate) rate("up"); });
        down_ = iconOnly("thumb_down", std::string(t.notHelpful), &AppPalette::textMuted, [rate] { if (rate) rate("down"); });
        buttons->pack_start(*up_, Gtk::PACK_SHRINK);
        buttons->pack_start(*down_, Gtk::PACK_SHRINK);
        form = buttons;
        ratingKey_ = "unrated";
      } else {
        // Only "up" takes the thumb-up form; any other value is drawn as thumb-down. The key keeps
        // the value as given, so "down" gives "rated-down".
        const bool up = *inputs.meta.rating == "up";
        auto* rated = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5));
        rated->pack_start(*Gtk::manage(new IconGlyph(up ? "thumb_up" : "thumb_down", 14, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
        rated_ = std::string(up ? t.helpful : t.notHelpful);
        rated->pack_start(*Gtk::manage(new PaletteLabel(*rated_, {.size = 12, .colour = &AppPalette::textMuted})), Gtk::PACK_SHRINK);
        form = rated;
        ratingKey_ = "rated-" + *inputs.meta.rating;
      }
      fade->showForm(*ratingKey_, form);
      row->pack_start(*fade, Gtk::PACK_SHRINK);
    }
    if (inputs.meta.version) {
      version_ = std::string(t.versionPrefix) + *inputs.meta.version;
      row->pack_start(*Gtk::manage(new PaletteLabel(*version_, {.size = 11.5, .colour = &AppPalette::textMuted, .tabularFigures = true})), Gtk::PACK_SHRINK);
    }
    pack_start(*row, Gtk::PACK_SHRINK);
  }
  // Repeats the conditions of the blocks above, so a new block in the footer needs its condition
  // added here, or a footer holding only that block would be hidden.
  empty_ = sections.empty() && !inputs.showCallOperator && !rates && !inputs.meta.version;
  // Without this a parent's show_all() would reveal the empty footer, and a box that spaces its
  // children would leave a gap for it.
  if (empty_) set_no_show_all(true);
  set_margin_top(empty_ ? 0 : 4);
  show_all_children();
  if (empty_) hide();
}

// ---- AssistantWelcomeCard ----

AssistantWelcomeCard::AssistantWelcomeCard(const AppL& l10n, AssistantWelcomeCardInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const AssistantPanelTexts& t = panelTextsOf(l10n);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  // inList switches two things: outside a list the card has this glyph tile and no frame, inside a
  // list it has the frame added below and no tile.
  if (!inputs.inList) {
    auto* tile = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::overlay), .radius = 14}));
    tile->set_size_request(46, 46);
    auto* glyph = Gtk::manage(new AssistantGlyph(24, &AppPalette::inverseFill));
    tile->add(*glyph);
    tile->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*tile, Gtk::PACK_SHRINK);
  }
  // Shared by the title, the line and the note. The 40-character limit bounds the width a label
  // asks for, so a long text wraps instead of widening the card.
  auto centred = [](std::string text, PaletteTextStyle style) {
    auto* label = Gtk::manage(new PaletteLabel(std::move(text), style));
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_max_width_chars(40);
    return label;
  };
  column->pack_start(*centred(std::string(t.welcomeTitle), {.size = 16, .weight = 600, .colour = &AppPalette::textPrimary}), Gtk::PACK_SHRINK);
  column->pack_start(*centred(std::string(t.welcomeLine), {.size = 13.5, .colour = &AppPalette::textSecondary}), Gtk::PACK_SHRINK);
  for (std::string_view question : {t.askVpnWontConnect, t.askHowToPay, t.askAnotherDevice}) {
    auto ask = inputs.onAsk;
    SupportChip::Look look = chipLook();
    // Disabled questions stay in view in muted text and stop reacting, so questions() holds the
    // same three chips either way.
    look.text = inputs.enabled ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::textMuted);
    look.wrap = true;
    look.paddingY = 9;
    // The lambda owns a copy of the question, since the loop variable is only a view, and it
    // passes on exactly the text the chip shows.
    auto* chip = Gtk::manage(new SupportChip(std::nullopt, std::string(question), look,
                                             [ask, q = std::string(question)] { if (ask) ask(q); }));
    chip->setReacts(inputs.enabled);
    questions_.push_back(chip);
    column->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  column->pack_start(*centred(std::string(t.welcomeNote), {.size = 11.5, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
  Gtk::Widget* card = column;
  if (inputs.inList) {
    auto* framed = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border), .radius = 16}));
    framed->setInsets(16, 16);
    framed->add(*column);
    card = framed;
  }
  // The cap goes around the frame, not inside it, so the 360 limit includes the insets.
  auto* bound = Gtk::manage(new WidthCapBin(360));
  bound->add(*card);
  bound->set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(12);
  set_margin_start(16);
  set_margin_end(16);
  pack_start(*bound, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- NeedPersonBar ----

NeedPersonBar::NeedPersonBar(const AppL& l10n, NeedPersonBarInputs inputs) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const AssistantPanelTexts& t = panelTextsOf(l10n);
  set_margin_start(12);
  set_margin_end(12);
  set_margin_top(6);
  set_margin_bottom(6);
  // The bar and the panel exclude each other: this branch fills text_ and call_, the other fills
  // back_ and chips_, and the members of the branch not taken stay empty or null.
  if (!inputs.whyOpen) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    text_ = inputs.averageReply ? std::string(t.operatorRepliesPrefix) + *inputs.averageReply + std::string(t.operatorRepliesSuffix)
                                : std::string(t.needPerson);
    auto* label = Gtk::manage(new PaletteLabel(*text_, {.size = 12.5, .colour = &AppPalette::textMuted}));
    label->set_xalign(0);
    // GTK applies a line limit only to a label that both wraps and ellipsizes. The reply text may
    // therefore take two lines before it is cut, while the short question does not wrap and stays
    // on one.
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_line_wrap(inputs.averageReply.has_value());
    label->set_lines(inputs.averageReply ? 2 : 1);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    call_ = Gtk::manage(new SupportChip(std::string("support_agent"), std::string(inputs.calling ? t.callingOperator : t.callOperator),
                                        {.text = inputs.calling ? PaletteColour(&AppPalette::textMuted) : PaletteColour(&AppPalette::inverseFill), .radius = 12, .textSize = 13, .weight = 600, .paddingX = 6, .paddingY = 4},
                                        std::move(inputs.onCall)));
    call_->setReacts(!inputs.calling);
    call_->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*call_, Gtk::PACK_SHRINK);
    pack_start(*row, Gtk::PACK_SHRINK);
  } else {
    auto* card = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border), .radius = 14}));
    card->setInsets(12, 10);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    setGroupLabel(*column, std::string(t.whatDidntHelp));
    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* title = Gtk::manage(new PaletteLabel(std::string(t.whatDidntHelp), {.size = 13.5, .weight = 600, .colour = &AppPalette::textPrimary}));
    title->set_xalign(0);
    head->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    back_ = iconOnly("close", std::string(t.backToAnswer), &AppPalette::textMuted, std::move(inputs.onBack));
    head->pack_start(*back_, Gtk::PACK_SHRINK);
    column->pack_start(*head, Gtk::PACK_SHRINK);
    auto* flow = wrappingRow();
    // The order here is the order on screen and the order whyChips() returns.
    const std::pair<AssistantWhyChip, std::string_view> chips[] = {
        {AssistantWhyChip::connect, t.whyConnect}, {AssistantWhyChip::payment, t.whyPayment},
        {AssistantWhyChip::other, t.whyOther}, {AssistantWhyChip::human, t.whyHuman}};
    for (const auto& [chip, label] : chips) {
      SupportChip::Look look = chipLook();
      // The human chip stands apart: it is filled, has no outline, and stops reacting while a call
      // is under way. The other three keep working during the call.
      const bool human = chip == AssistantWhyChip::human;
      if (human) {
        look.fill = inputs.calling ? PaletteColour(&AppPalette::surfaceHigh) : PaletteColour(&AppPalette::inverseFill);
        look.outline = std::nullopt;
        look.text = inputs.calling ? PaletteColour(&AppPalette::textMuted) : PaletteColour(&AppPalette::onInverse);
      }
      auto why = inputs.onWhy;
      // `chip = chip` gives the lambda its own copy of the loop's binding, so each button reports
      // its own reason after the loop has ended.
      auto* button = Gtk::manage(new SupportChip(std::nullopt, std::string(label), look, [why, chip = chip] { if (why) why(chip); }));
      if (human) button->setReacts(!inputs.calling);
      chips_.push_back(button);
      flow->add(*button);
    }
    column->pack_start(*flow, Gtk::PACK_SHRINK);
    card->add(*column);
    pack_start(*card, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

// ---- the soft card ----

SoftCardEntrance::SoftCardEntrance() {
  // The value starts at 0, the beginning of the entrance, and stays there until on_map() drives it
  // to 1.
  controller_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = kDuration, .value = 0.0});
  setAnimation(controller_.get());
}

void SoftCardEntrance::on_map() {
  FadeRiseBox::on_map();
  // A widget is mapped again each time it is hidden and shown, so this flag lets the entrance run
  // once per card.
  if (started_) return;
  started_ = true;
  const auto duration = motionDuration(*this, kDuration);
  // With motion off the value jumps straight to the end; otherwise the card would be left at the
  // start of its fade.
  if (duration.count() == 0) {
    controller_->setValue(1.0);
  } else {
    controller_->animateTo(1.0, std::chrono::duration_cast<std::chrono::milliseconds>(duration), anim::Cubic{0.0, 0.0, 0.58, 1.0});
  }
}

namespace {

// The card's face: border, corners and the highlight at the middle of the top edge.
class SoftCardFace : public Gtk::Bin {
 protected:
  // Paints the plain surface, the glow over it and then the border, and lets Gtk::Bin draw the
  // child last so that it lies on top. One path serves all three: the preserving calls keep it
  // until stroke() uses it up.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppPalette& p = paletteOf(*this);
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    // The half-pixel inset centres the 1 px border on whole pixels: at a width of 100 the path
    // runs from 0.5 to 99.5 and the line covers 0 to 100 without blurring.
    roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 14, 14, 14, 14);
    setSourceArgb(cr, p.surface);
    cr->fill_preserve();
    cr->save();
    // The clip has to be gone before the border is drawn, or it would cut off the outer half of
    // the line. restore() drops it but not the path, which cairo keeps outside the saved state.
    cr->clip_preserve();
    // The glow is centred on the top edge and sized by the longer side: a card of 420 by 120 gets
    // its centre at x 210 and a radius of 420 * 0.6 = 252.
    auto glow = Cairo::RadialGradient::create(w / 2, 0, 0, w / 2, 0, std::max(w, h) * 0.6);
    // The overlay's alpha becomes the mixing weight and its colour is made opaque first, so the
    // result is a solid colour: an alpha of 51 moves the surface 51 / 255 = 0.2 of the way to the
    // overlay.
    const Argb top = lerpArgb(p.surface, Argb{p.overlay.value | 0xFF000000u}, p.overlay.alpha() / 255.0);
    glow->add_color_stop_rgba(0, top.red() / 255.0, top.green() / 255.0, top.blue() / 255.0, 1);
    glow->add_color_stop_rgba(1, p.surface.red() / 255.0, p.surface.green() / 255.0, p.surface.blue() / 255.0, 1);
    cr->set_source(glow);
    cr->fill_preserve();
    cr->restore();
    setSourceArgb(cr, p.border);
    cr->set_line_width(1);
    cr->stroke();
    return Gtk::Bin::on_draw(cr);
  }
};

}  // namespace

// Nests the child in the face, the face in the width cap and the cap in the entrance, so the
// border fades and rises together with the content. The padding is set as margins on the child,
// which keeps the child off the border while the face still paints the full area. `child` must not
// be null.
SupportSoftCard::SupportSoftCard(Gtk::Widget* child, int padding) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), content_(child) {
  auto* face = Gtk::manage(new SoftCardFace());
  child->set_margin_start(padding);
  child->set_margin_end(padding);
  child->set_margin_top(padding);
  child->set_margin_bottom(padding);
  face->add(*child);
  auto* bound = Gtk::manage(new WidthCapBin(420));
  bound->add(*face);
  entrance_ = Gtk::manage(new SoftCardEntrance());
  entrance_->add(*bound);
  entrance_->set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(12);
  set_margin_start(16);
  set_margin_end(16);
  pack_start(*entrance_, Gtk::PACK_SHRINK);
  show_all_children();
}

// The base class needs its content before this constructor's body can run, so a lambda called on
// the spot builds the column. Capturing l10n by reference is enough, because the lambda does not
// outlive the call.
CsatThanksCard::CsatThanksCard(const AppL& l10n)
    : SupportSoftCard(
          [&l10n] {
            const AssistantPanelTexts& t = panelTextsOf(l10n);
            auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
            column->pack_start(*Gtk::manage(new IconGlyph("check_circle", 32, &AppPalette::success)), Gtk::PACK_SHRINK);
            for (auto [text, style] : {std::pair{t.thanksTitle, PaletteTextStyle{.size = 15, .weight = 600, .colour = &AppPalette::textPrimary}},
                                       std::pair{t.thanksLine, PaletteTextStyle{.size = 13, .colour = &AppPalette::textSecondary}}}) {
              auto* label = Gtk::manage(new PaletteLabel(std::string(text), style));
              label->set_line_wrap(true);
              label->set_justify(Gtk::JUSTIFY_CENTER);
              column->pack_start(*label, Gtk::PACK_SHRINK);
            }
            return column;
          }(),
          16) {}

// ---- KbLinkChip ----

KbLinkChip::KbLinkChip(KbLink link, std::optional<std::string> inAppPath)
    : SupportChip(std::string(inAppPath ? "chevron_right" : "open_in_new"), link.text,
                  {.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::borderStrong), .radius = 16, .textSize = 13, .paddingX = 12, .paddingY = 7, .iconAfter = true},
                  {}),
      link_(std::move(link)),
      path_(std::move(inAppPath)) {
  // The action is set here, after the base was built with an empty one, because it reads link_ and
  // path_, which are initialised after the base. The icon was chosen from the same optional path,
  // so chevron and in-app opening go together.
  setAction([this] {
    if (path_) {
      openInAppPath(*this, *path_);
    } else {
      // The url as the article gave it: the opener trims and checks it.
      openLinkOrCopy(*this, link_.url);
    }
  });
}

KbLinkChip* KbLinkChip::create(const Gtk::Widget& context, KbLink link) {
  // Worked out in its own statement, because the next line moves `link` away and the order in
  // which call arguments are evaluated is not fixed.
  auto path = inAppPathForLink(context, link.url);
  return Gtk::manage(new KbLinkChip(std::move(link), std::move(path)));
}

}  // namespace qv
