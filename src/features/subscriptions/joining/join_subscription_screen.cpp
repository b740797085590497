/*
 * Turns what the user pastes or types into either a route to open or a reason why nothing opens.
 * build() creates the widgets in the language of the scope around the screen, and both
 * submitInvite() and pasteShareCode() pass the entry through parseInviteInput and hand the outcome
 * to setRejection(), which shows it as an error line or a warning box. The typed text lives in the
 * shared entry buffer and the last outcome in rejection_, outside the widgets, so build() can drop
 * the whole page and make it again without losing either.
 */
#include "features/subscriptions/joining/join_subscription_screen.h"

#include "platform/text/text.h"
#include "service/api/service_endpoint.h"
#include "features/subscriptions/joining/joining_widgets.h"
#include "shell/l10n/app_l.h"
#include "shell/log/redaction.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/fonts.h"
#include "ui/kit/notice_card.h"

namespace qv {

// Site and hosts travel as one value, so an override replaces both together and the screen can't
// mix one source's site with another's hosts.
const state::Provider<JoinHosts> joinHostsProvider = state::provider([](state::Ref& ref) {
  return JoinHosts{.siteUrl = ref.read(apiEndpointProvider).siteUrl, .serviceHosts = serviceHostNames()};
});

namespace {

PaletteTextStyle joinBodyStyle(PaletteColour colour = &AppPalette::textSecondary) {
  return {.size = 13.5, .lineHeight = 1.4, .colour = colour};
}

// The account site's address without a closing slash.
std::string siteAddress(const std::string& url) {
  // Drops closing slashes, so "site//" gives "site" and the field's hint gets a single slash
  // before "share". The scheme stays, unlike in inviteLinkExample(). The emptiness check comes
  // first because back() on an empty string is undefined.
  std::string out = url;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// A small icon before a line.
Gtk::Box* joinIconLine(const std::string& icon, PaletteColour colour, std::string text, PaletteTextStyle style) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* glyph = Gtk::manage(new IconGlyph(icon, 18, colour));
  // Keeps the icon level with the first line when the text wraps.
  glyph->set_valign(Gtk::ALIGN_START);
  row->pack_start(*glyph, Gtk::PACK_SHRINK);
  row->pack_start(*wrappedLine(std::move(text), std::move(style)), true, true);
  return row;
}

// The step number in a small circle.
class StepNumber : public Gtk::DrawingArea {
 public:
  explicit StepNumber(int number) : number_(number) { set_size_request(22, 22); set_valign(Gtk::ALIGN_START); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& palette = paletteOf(*this);
    setSourceArgb(cr, palette.surfaceHigh);
    // The radius is 10.5 because the 1 px outline is centred on the path: it reaches from 10 to 11
    // and so just fits the 22 px square without being cut off.
    cr->arc(11, 11, 10.5, 0, 2 * G_PI);
    // Keeps the path for the outline; a plain fill() would clear it and stroke() would draw
    // nothing.
    cr->fill_preserve();
    setSourceArgb(cr, palette.border);
    cr->set_line_width(1);
    cr->stroke();
    auto layout = create_pango_layout(std::to_string(number_));
    Pango::FontDescription font;
    font.set_family(kMonoFontFamily);
    font.set_absolute_size(11.5 * PANGO_SCALE);
    font.set_weight(Pango::WEIGHT_BOLD);
    layout->set_font_description(font);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    setSourceArgb(cr, palette.textPrimary);
    // The layout is placed by its top left corner, so half its size is taken off the centre: a
    // digit of 8 by 14 px starts at (7, 4). Dividing by 2.0 keeps the half pixel of an odd size.
    cr->move_to(11 - w / 2.0, 11 - h / 2.0);
    layout->show_in_cairo_context(cr);
    return true;
  }

 private:
  int number_;
};

}  // namespace

// An empty optional compares unequal to a plain value, so "no rejection" falls through to the last
// return. So does subscriptionLink, which setRejection() shows as a box of its own.
std::optional<std::string> inviteFieldError(std::optional<ShareJoinRejection> rejection, const JoiningTexts& texts,
                                            std::string_view example) {
  if (rejection == ShareJoinRejection::empty) return std::string(texts.emptyError);
  if (rejection == ShareJoinRejection::notInvite) {
    return std::string(texts.notInviteBefore) + std::string(example) + std::string(texts.notInviteAfter);
  }
  return std::nullopt;
}

// The sentence is put together once and kept in text_, so text() returns just what the label was
// given. With no first host it still reads through, as "Links like /… are".
SubscriptionLinkWarning::SubscriptionLinkWarning(const JoiningTexts& texts, const std::string& firstHost,
                                                 const std::string& example)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      text_(std::string(texts.warningBefore) + firstHost + std::string(texts.warningMiddle) + example +
            std::string(texts.warningAfter)) {
  auto* surface = Gtk::manage(new TintedSurface(
      {.fill = PaletteColour(&AppPalette::warning).withOpacity(0.08),
       .outline = PaletteColour(&AppPalette::warning).withOpacity(0.4)}));
  surface->setInsets(14, 12);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* icon = Gtk::manage(new IconGlyph("warning_amber", 20, &AppPalette::warning));
  icon->set_valign(Gtk::ALIGN_START);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  column->pack_start(*wrappedLine(std::string(texts.warningTitle), {.size = 13.5, .weight = 600, .lineHeight = 1.3}),
                     Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLine(text_, {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
                     Gtk::PACK_SHRINK);
  row->pack_start(*column, true, true);
  surface->add(*row);
  pack_start(*surface, Gtk::PACK_SHRINK);
  // setRejection() adds this box to a page that may already be on show, and GTK 3 widgets start
  // hidden, so the box has to show its own contents.
  show_all();
}

InviteHowToCard::InviteHowToCard(const JoiningTexts& texts, const std::string& firstHost, const std::string& example)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->pack_start(*wrappedLine(std::string(texts.howToTitle), {.size = 15, .weight = 600}), Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLine(std::string(texts.howToLead), joinBodyStyle()), Gtk::PACK_SHRINK);
  const std::string_view steps[] = {texts.howToStep1, texts.howToStep2, texts.howToStep3};
  int number = 0;
  for (const auto step : steps) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    // Counted up before use, so the steps are numbered 1 to 3.
    row->pack_start(*Gtk::manage(new StepNumber(++number)), Gtk::PACK_SHRINK);
    row->pack_start(*wrappedLine(std::string(step), joinBodyStyle(&AppPalette::textPrimary)), true, true);
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  column->pack_start(*Gtk::manage(new SectionCaption(std::string(texts.howToCaption))), Gtk::PACK_SHRINK);
  auto* example_box = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh), .radius = 12}));
  example_box->setInsets(12, 10);
  auto* exampleRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  exampleRow->pack_start(*Gtk::manage(new IconGlyph("check_circle", 18, &AppPalette::success)), Gtk::PACK_SHRINK);
  exampleRow->pack_start(*wrappedLine(example, {.size = 13, .colour = &AppPalette::textPrimary, .family = std::string(kMonoFontFamily)}),
                         true, true);
  example_box->add(*exampleRow);
  column->pack_start(*example_box, Gtk::PACK_SHRINK);
  // Without a host there is no wrong link to name, so the line is left out; crossLine_ records
  // which of the two was built.
  if (!firstHost.empty()) {
    crossLine_ = true;
    column->pack_start(*joinIconLine("close", &AppPalette::danger,
                                 std::string(texts.howToCrossBefore) + firstHost + std::string(texts.howToCrossAfter),
                                 {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
                       Gtk::PACK_SHRINK);
  }
  pack_start(*Gtk::manage(new SurfaceCard(*column)), Gtk::PACK_SHRINK);
  show_all();
}

// The screen has no parent yet, so this first build normally finds no language scope and uses
// English; on_hierarchy_changed() corrects that once the screen is placed. The hosts are read here
// once and kept.
JoinSubscriptionScreen::JoinSubscriptionScreen(state::ProviderContainer& container, JoinNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      navigation_(std::move(navigation)),
      hosts_(container.read(joinHostsProvider)) {
  pack_start(page_, true, true);
  build();
  show_all();
}

// Members are destroyed in reverse order of declaration: alive_ goes first, then warning_, and
// page_ with the slot that holds the warning after them. Keep that order when adding members.
JoinSubscriptionScreen::~JoinSubscriptionScreen() = default;

const JoiningTexts& JoinSubscriptionScreen::t() const { return kJoiningTexts.pick(findAppLOf(*this)); }

void JoinSubscriptionScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // Built again when the scope it is placed under speaks another language than it was built in.
  const AppL* texts = findAppLOf(*this);
  // Outside a scope the page stays as it was. An English scope also keeps the first build, while a
  // Russian one causes a second.
  if (texts == nullptr || builtLanguage_ == appLanguageOf(*texts)) return;
  build();
}

// May run more than once. Each run replaces the field, the buttons and the how-to card, so
// references taken earlier through field() or pasteButton() are dead afterwards.
void JoinSubscriptionScreen::build() {
  const AppL* scope = findAppLOf(*this);
  builtLanguage_ = scope ? appLanguageOf(*scope) : AppLanguage::en;
  const JoiningTexts& texts = t();
  const std::string example = inviteLinkExample(hosts_.siteHost());
  const std::string firstHost = firstServiceHost(hosts_.serviceHosts);
  auto& content = page_.content();
  content.set_orientation(Gtk::ORIENTATION_VERTICAL);
  // The warning is owned by the unique_ptr but sits in a managed slot, so it is taken out and
  // freed before the loop below removes that slot. On the first run both pointers are null.
  if (warning_ && warningSlot_) warningSlot_->remove(*warning_);
  warning_.reset();
  for (auto* child : content.get_children()) content.remove(*child);
  page_.setTitle(std::string(texts.joinTitle));

  // The intro: the badge beside the line.
  auto* intro = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  auto* badge = Gtk::manage(new IconBadge("group_add", {.colour = PaletteColour(&AppPalette::success), .size = 44}));
  badge->set_valign(Gtk::ALIGN_START);
  intro->pack_start(*badge, Gtk::PACK_SHRINK);
  intro->pack_start(*wrappedLine(std::string(texts.joinIntro), joinBodyStyle()), true, true);
  content.pack_start(*intro, Gtk::PACK_SHRINK);

  // The field card.
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  card->pack_start(*wrappedLine(std::string(texts.pasteLine), joinBodyStyle(&AppPalette::textPrimary)), Gtk::PACK_SHRINK);
  paste_ = Gtk::manage(new Gtk::Button());
  clearButtonChrome(*paste_, true);
  paste_->add(*Gtk::manage(new IconGlyph("content_paste", 20, &AppPalette::textSecondary)));
  paste_->set_tooltip_text(std::string(texts.pasteTooltip));
  // The click handler can't wait for the clipboard, so the read goes on by itself;
  // pasteShareCode() checks whether the screen is still there.
  paste_->signal_clicked().connect([this] { pasteShareCode().detach(); });
  paste_->show_all();
  // The field edits the screen's own buffer, which is why typed text outlives a rebuild. An edit
  // clears the rejection, so a message doesn't outlast the text it was about.
  field_ = Gtk::manage(new AuthTextField({.controller = text_,
                                          .label = std::string(texts.fieldLabel),
                                          .hint = siteAddress(hosts_.siteUrl) + "/share/\u2026",
                                          .trailing = paste_,
                                          .onSubmit = [this] { submitInvite(); },
                                          .keyboardAction = KeyboardAction::done,
                                          .onChanged = [this](const std::string&) { setRejection(std::nullopt); }}));
  card->pack_start(*field_, Gtk::PACK_SHRINK);
  // An empty place between the field and the button, so the warning can come and go without
  // touching its neighbours.
  warningSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  card->pack_start(*warningSlot_, Gtk::PACK_SHRINK);
  continue_ = Gtk::manage(new PrimaryButton(std::string(texts.continueLabel), [this] { submitInvite(); }));
  continue_->setIcon("arrow_forward");
  card->pack_start(*continue_, Gtk::PACK_SHRINK);
  content.pack_start(*Gtk::manage(new SurfaceCard(*card)), Gtk::PACK_SHRINK);

  howTo_ = Gtk::manage(new InviteHowToCard(texts, firstHost, example));
  content.pack_start(*howTo_, Gtk::PACK_SHRINK);

  // The two info rows.
  auto* info = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  info->set_margin_start(4);
  info->set_margin_end(4);
  info->set_margin_bottom(24);
  const PaletteTextStyle small{.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted};
  info->pack_start(*joinIconLine("schedule", &AppPalette::textMuted, std::string(texts.singleUseInfo), small), Gtk::PACK_SHRINK);
  info->pack_start(*joinIconLine("devices", &AppPalette::textMuted, std::string(texts.devicesInfo), small), Gtk::PACK_SHRINK);
  content.pack_start(*info, Gtk::PACK_SHRINK);
  // On a rebuild the constructor's show_all() is long past, and the new widgets would stay hidden
  // without this.
  content.show_all();
  // The new field and slot are blank, so the kept rejection is applied again, now in the new
  // language.
  setRejection(rejection_);
}

void JoinSubscriptionScreen::setRejection(std::optional<ShareJoinRejection> rejection) {
  rejection_ = rejection;
  // Before there is a field the value is just stored; build() applies it at its end.
  if (field_ == nullptr) return;
  const JoiningTexts& texts = t();
  field_->setErrorText(inviteFieldError(rejection, texts, inviteLinkExample(hosts_.siteHost())));
  const bool warn = rejection == ShareJoinRejection::subscriptionLink;
  // Both branches also look at warning_, so repeating the same outcome keeps the box that is there
  // instead of adding a second.
  if (warn && !warning_) {
    warning_ = std::make_unique<SubscriptionLinkWarning>(texts, firstServiceHost(hosts_.serviceHosts),
                                                         inviteLinkExample(hosts_.siteHost()));
    warningSlot_->pack_start(*warning_, Gtk::PACK_SHRINK);
  } else if (!warn && warning_) {
    warningSlot_->remove(*warning_);
    warning_.reset();
  }
}

void JoinSubscriptionScreen::submitInvite() {
  const auto read = parseInviteInput(std::string(text_->get_text()), hosts_.serviceHosts, hosts_.siteHost());
  if (const auto* code = read.code()) {
    // Cleared before the push, so that Back returns to a field without an old message. The text
    // itself is left alone.
    setRejection(std::nullopt);
    if (navigation_.push) navigation_.push(shareRouteOf(*code));
    return;
  }
  setRejection(read.rejection());
}

async::Future<void> JoinSubscriptionScreen::pasteShareCode() {
  // Taken before the wait, because the screen may be destroyed while the clipboard is being read.
  // The handle is a local of the coroutine, so it can be tested first, before any member is
  // touched.
  auto alive = alive_.handle();
  auto reading = readClipboardText(*this);
  const auto text = co_await reading;
  if (!alive || !text) co_return;
  const auto trimmedText = std::string(text::trim(*text));
  if (trimmedText.empty()) co_return;
  // The text goes in before the rejection is set: an edit clears the rejection through onChanged,
  // so the other order could wipe out the warning.
  text_->set_text(trimmedText);
  const auto read = parseInviteInput(trimmedText, hosts_.serviceHosts, hosts_.siteHost());
  // Pasting warns of a subscription link at once but holds back other rejections until Continue,
  // and it doesn't open a valid code either.
  setRejection(read.rejection() == ShareJoinRejection::subscriptionLink ? read.rejection() : std::nullopt);
}

}  // namespace qv
