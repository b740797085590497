/*
 * Builds the gifts page from an invitation, an activation card and a history section, once the
 * screen finds its texts in the widgets above it. The parts do not call each other: an accepted
 * activation invalidates giftHistoryProvider, and the section, which listens to that provider,
 * draws whatever state comes next. The error view's retry and the screen's pull go through the
 * same provider. Activating and pasting wait for answers that may come after the card has gone, so
 * both take an alive handle first and check it before they touch the card.
 */
#include "features/account/gifts/gifts_screen.h"


#include "features/account/gifts/gift_code.h"
#include "features/account/gifts/gift_dates.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/launch.h"
#include "platform/state/refresh_and_wait.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/fonts.h"
#include "ui/kit/links.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/toast.h"
#include "ui/kit/wrap_box.h"

namespace qv {

namespace {

// Breaks between words where it can and inside a word where it must, so a long unbroken name
// cannot force the card wider. The explicit alignment is needed because a GTK label centres its
// text by default.
PaletteLabel* wrappedText(std::string text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

// One line, cut with an ellipsis.
PaletteLabel* oneLine(std::string text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  // Keeps the height at one line even if the text itself holds a line break, as a recipient's name
  // might.
  label->set_single_line_mode(true);
  return label;
}

// Missing text and text of blanks alone both come out empty, so the caller needs a single test.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(text::trim(*text)) : std::string();
}

}  // namespace

// ---- GiftStatusPill, GiftCodeField ----

GiftStatusPill::GiftStatusPill(const GiftTexts& texts, bool activated)
    : StatusPill({.text = std::string(activated ? texts.pillActivated : texts.pillAwaiting),
                  .colour = activated ? PaletteColour(&AppPalette::success) : PaletteColour(&AppPalette::warning),
                  .dot = true}) {
  set_name("GiftStatusPill");
}

// What is shown and what is copied differ on purpose: the reader sees the short code, the
// clipboard gets the whole link.
GiftCodeField::GiftCodeField(const GiftTexts& texts, const std::string& code, const std::string& link)
    : CopyableValueField({.value = link,
                          .display = code,
                          .copiedToast = std::string(texts.linkCopied),
                          .monospace = true,
                          .copyLabel = std::string(texts.copy),
                          .shareLabel = std::string(texts.share),
                          // No share sheet on this desktop: the link goes to the clipboard, as
                          // "Copy" puts it there.
                          .share = [this, link, toast = std::string(texts.linkCopied)] {
                            // The link and the toast text are the lambda's own copies, as it runs
                            // long after the constructor's references have ended.
                            async::spawn(copyWithToast(*this, link, toast));
                          }}) {
  set_name("GiftCodeField");
}

// ---- GiftHeroCard ----

GiftHeroCard::GiftHeroCard(const GiftTexts& texts, std::function<void()> giftSubscription)
    : GiftHeroCard(texts, std::move(giftSubscription), Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0))) {}

// The public constructor makes the column and delegates here, because the base needs the column
// before this body runs and the body still needs a pointer to fill it. The activation and history
// cards are built the same way.
GiftHeroCard::GiftHeroCard(const GiftTexts& texts, std::function<void()> giftSubscription, Gtk::Box* column)
    : GradientCard(PaletteColour(&AppPalette::inverseFill), *column) {
  set_name("GiftHeroCard");
  setInsets(18, 18);
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* words = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  words->pack_start(*wrappedText(std::string(texts.heroTitle), {.size = 17, .weight = 700}), Gtk::PACK_SHRINK);
  words->pack_start(*wrappedText(std::string(texts.heroText),
                                 {.size = 13.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
                    Gtk::PACK_SHRINK);
  top->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
  auto* badge = Gtk::manage(new IconBadge("card_giftcard", {.colour = PaletteColour(&AppPalette::inverseFill), .size = 48}));
  badge->set_valign(Gtk::ALIGN_START);
  top->pack_start(*badge, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);
  button_ = Gtk::manage(new PrimaryButton(std::string(texts.giftSubscription), std::move(giftSubscription)));
  button_->set_name("GiftHeroButton");
  button_->setIcon("add");
  button_->set_margin_top(16);
  column->pack_start(*button_, Gtk::PACK_SHRINK);
  show_all();
}

// ---- GiftActivationCard ----

GiftActivationCard::GiftActivationCard(state::ProviderContainer& container, const GiftTexts& texts)
    : GiftActivationCard(container, texts, Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0))) {}

// The callbacks given to the field and the button capture this card, so both controls are members
// and live no longer than it does.
GiftActivationCard::GiftActivationCard(state::ProviderContainer& container, const GiftTexts& texts, Gtk::Box* column)
    : SurfaceCard(*column),
      container_(container),
      texts_(texts),
      field_(AuthTextFieldOptions{.hint = std::string(texts.codeHint),
                                  .trailing = nullptr,
                                  .onSubmit = [this] { submitGiftActivation(); },
                                  .keyboardAction = KeyboardAction::done,
                                  .onChanged =
                                      [this](const std::string&) {
                                        // An error speaks of the text as it was submitted, so the
                                        // first edit removes it. The refresh follows on each edit
                                        // because "Activate" depends on whether the field is
                                        // filled.
                                        if (errorText_) setError(std::nullopt);
                                        refresh();
                                      }}),
      activate_(std::string(texts.activate), [this] { submitGiftActivation(); }) {
  set_name("GiftActivationCard");
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  head->pack_start(*Gtk::manage(new IconBadge("redeem", {.colour = PaletteColour(&AppPalette::inverseFill)})),
                   Gtk::PACK_SHRINK);
  auto* heading = wrappedText(std::string(texts.activateTitle), {.size = 16, .weight = 700});
  heading->set_valign(Gtk::ALIGN_CENTER);
  head->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  auto* line = wrappedText(std::string(texts.activateText),
                           {.size = 13.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary});
  line->set_margin_top(10);
  column->pack_start(*line, Gtk::PACK_SHRINK);

  // "Paste" at the end of the field's row.
  paste_.set_name("GiftPaste");
  clearButtonChrome(paste_);
  auto* pasteRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  pasteRow->pack_start(*Gtk::manage(new IconGlyph("content_paste", 16, &AppPalette::textPrimary)), Gtk::PACK_SHRINK);
  pasteRow->pack_start(*Gtk::manage(new PaletteLabel(std::string(texts.paste), {.size = 13.5, .weight = 600})),
                       Gtk::PACK_SHRINK);
  paste_.add(*pasteRow);
  paste_.signal_clicked().connect([this] { async::spawn(pasteGiftCode()); });
  field_.set_name("GiftCodeInput");
  // A gift code is not a word, so spelling marks and emoji suggestions would only get in the way.
  field_.entry().set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  auto* fieldRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  fieldRow->pack_start(field_, Gtk::PACK_EXPAND_WIDGET);
  // Aligned to the top, so the button stays beside the entry when an error makes the field taller.
  paste_.set_valign(Gtk::ALIGN_START);
  paste_.set_margin_top(12);
  fieldRow->pack_start(paste_, Gtk::PACK_SHRINK);
  fieldRow->set_margin_top(14);
  // The error wraps to at most three lines.
  field_.errorLabel().set_lines(3);
  field_.errorLabel().set_ellipsize(Pango::ELLIPSIZE_END);
  column->pack_start(*fieldRow, Gtk::PACK_SHRINK);

  activate_.set_name("GiftActivate");
  activate_.setIcon("check");
  activate_.set_margin_top(12);
  column->pack_start(activate_, Gtk::PACK_SHRINK);
  show_all();
  // Brings the controls in line with the empty field: "Activate" has no action until something is
  // typed.
  refresh();
}

// An activation under way is not cancelled. From here its handle reads as not alive, so it can
// still invalidate the providers but leaves this card alone.
GiftActivationCard::~GiftActivationCard() { alive_.invalidate(); }

// Keeps the stored error and the one on the field in step; nullopt clears both. Setting either one
// directly would make errorText() disagree with the screen.
void GiftActivationCard::setError(std::optional<std::string> error) {
  errorText_ = std::move(error);
  field_.setErrorText(errorText_);
}

// Derives the state of all three controls from busy_ and the field's text, so it has to run after
// each change of busy_. Text of blanks alone, such as "   ", counts as not filled and leaves
// "Activate" without an action.
void GiftActivationCard::refresh() {
  const bool filled = !text::trim(field_.text()).empty();
  field_.setEnabled(!busy_);
  paste_.set_sensitive(!busy_);
  activate_.setBusy(busy_);
  activate_.setAction(!busy_ && filled ? std::function<void()>([this] { submitGiftActivation(); }) : nullptr);
}

void GiftActivationCard::submitGiftActivation() {
  // The field's done key comes here without passing the button, so taking the button's action away
  // would not stop a second activation; this check does.
  if (busy_) return;
  const std::string text = field_.text();
  const auto code = parseGiftCode(text);
  if (!code) {
    // An empty or blank field is passed over in silence. Only text that holds something, but no
    // code that can be read from it, gets the message.
    if (!text::trim(text).empty()) setError(std::string(texts_.noGiftInLink));
    return;
  }
  // Set before the activation starts, because activate() is what clears it again. The refresh then
  // locks the field, "Paste" and "Activate" until the answer is in.
  busy_ = true;
  setError(std::nullopt);
  refresh();
  work_ = activate(&container_, this, alive_.handle(), *code);
}

// Static, with its arguments held in the coroutine's own frame, so it can finish after the card is
// destroyed. The card pointer may be followed only while alive holds. The container is used
// without such a check and must outlive the call.
async::Future<void> GiftActivationCard::activate(state::ProviderContainer* container, GiftActivationCard* card,
                                                 async::AliveHandle alive, std::string code) {
  try {
    auto waiting = container->read(giftsApiProvider.future());
    std::shared_ptr<GiftsApi> api = co_await waiting;
    auto activating = api->activateGift(code);
    const GiftActivateResult answer = co_await activating;
    if (answer.success) {
      // The gift is the account's now whether or not the screen is still shown.
      container->invalidate(giftHistoryProvider);
      // An activated gift also changes what the account is subscribed to, so the subscriptions are
      // read again along with the gifts.
      container->invalidate(subscriptionsProvider);
      if (alive) {
        // The field is emptied only on success. After a refusal or an error the code stays, so it
        // need not be typed again.
        card->field_.controller()->set_text("");
        if (const auto toasts = maybeToastsOf(*card)) showToast(*toasts, answer.message);
      }
    } else if (alive) {
      // A refusal told in a 200 answer: the code stays for another try.
      card->setError(answer.message);
    }
  } catch (const ApiException& e) {
    // A failure of the service is told under the field and goes no further; control then reaches
    // the common ending below, which unlocks the card.
    if (alive) card->setError(apiErrorMessage(appLOf(*card), e));
  } catch (...) {
    // Any other exception skips the ending below, so the card is unlocked here first. Without this
    // the field and both buttons would stay disabled for good. The exception then goes on to
    // whoever waits for the returned future.
    if (alive) {
      card->busy_ = false;
      card->refresh();
    }
    throw;
  }
  // Reached after success, refusal and service error alike, and also when the card went away
  // during the wait, so the handle is checked once more.
  if (!alive) co_return;
  card->busy_ = false;
  card->refresh();
}

async::Future<void> GiftActivationCard::pasteGiftCode() {
  // Taken before the wait, while the card certainly exists; afterwards it is the only thing that
  // can tell whether this is still valid.
  auto alive = alive_.handle();
  auto reading = readClipboardText(*this);
  const std::optional<std::string> text = co_await reading;
  // The handle comes first: nothing of the card may be touched after the wait until it has been
  // checked. A clipboard without text leaves the field as it was.
  if (!alive || !text) co_return;
  // Copied links often bring blanks or a line break along: " GIFT901\n" goes in as "GIFT901". A
  // link is put in whole, and its code is read from it only on submitting.
  const std::string pasted(text::trim(*text));
  // A blank clipboard must not wipe out what has already been typed.
  if (pasted.empty()) co_return;
  field_.controller()->set_text(pasted);
  // A position of -1 is the end of the text, so typing continues after the pasted part.
  field_.entry().set_position(-1);
  setError(std::nullopt);
  refresh();
}

// ---- GiftHistoryCard ----

GiftHistoryCard::GiftHistoryCard(const AppL& l10n, const GiftInfo& gift, const std::string& link)
    : GiftHistoryCard(l10n, gift, link, Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0))) {}

// Fills the card from one gift and does not follow later changes; the section makes new cards
// instead. The recipient, the amount and the code field are built only when the gift calls for
// them. Otherwise their pointers stay null, which the accessors pass on as nullopt or null.
GiftHistoryCard::GiftHistoryCard(const AppL& l10n, const GiftInfo& gift, const std::string& link, Gtk::Box* column)
    : SurfaceCard(*column) {
  set_name("GiftHistoryCard");
  const GiftTexts& t = giftTexts.pick(l10n);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* badge = gift.activated
                    ? Gtk::manage(new IconBadge("check_circle", {.colour = PaletteColour(&AppPalette::success)}))
                    : Gtk::manage(new IconBadge("card_giftcard", {.colour = PaletteColour(&AppPalette::inverseFill)}));
  badge->set_valign(Gtk::ALIGN_START);
  row->pack_start(*badge, Gtk::PACK_SHRINK);
  auto* words = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  title_ = wrappedText(giftTitle(gift, l10n), {.size = 14.5, .weight = 600});
  words->pack_start(*title_, Gtk::PACK_SHRINK);
  // A name made up of blanks counts as no name, so no line with a bare prefix appears.
  if (const std::string name = trimmed(gift.recipientName); !name.empty()) {
    recipient_ = oneLine(std::string(t.forPrefix) + name, {.size = 13, .colour = &AppPalette::textSecondary});
    words->pack_start(*recipient_, Gtk::PACK_SHRINK);
  }
  // The pill and the dates share a wrapping box, so on a narrow card the dates can move below the
  // pill.
  auto* status = Gtk::manage(new WrapBox(8, 4));
  pill_ = Gtk::manage(new GiftStatusPill(t, gift.activated));
  pill_->set_halign(Gtk::ALIGN_START);
  status->append(*pill_);
  // The cast brings the record's time to the system clock's own precision, which the formatter is
  // given for both dates.
  std::string dates = formatGiftDate(std::chrono::time_point_cast<std::chrono::system_clock::duration>(gift.createdAt), l10n.localeName());
  if (gift.activatedAt) {
    // Added only for a gift with an activation time, so the line holds either one date or two
    // parted by a dot.
    dates += " · " + std::string(t.activatedOn) + formatGiftDate(std::chrono::time_point_cast<std::chrono::system_clock::duration>(*gift.activatedAt), l10n.localeName());
  }
  dates_ = oneLine(dates, {.size = 12.5, .colour = &AppPalette::textMuted});
  dates_->set_valign(Gtk::ALIGN_CENTER);
  status->append(*dates_);
  status->set_margin_top(4);
  words->pack_start(*status, Gtk::PACK_SHRINK);
  row->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
  // Tests whether an amount is known, not its size: a gift paid with 0 still shows its amount.
  if (gift.amountPaid) {
    amount_ = Gtk::manage(new PaletteLabel(formatMoneyShort(*gift.amountPaid) + " ₽",
                                           {.size = 14, .weight = 600, .tabularFigures = true}));
    amount_->set_valign(Gtk::ALIGN_START);
    row->pack_start(*amount_, Gtk::PACK_SHRINK);
  }
  column->pack_start(*row, Gtk::PACK_SHRINK);
  // An activated gift has nothing left to pass on, so it gets no code field and codeField()
  // returns null.
  if (!gift.activated) {
    code_ = Gtk::manage(new GiftCodeField(t, gift.giftCode, link));
    code_->set_margin_top(12);
    column->pack_start(*code_, Gtk::PACK_SHRINK);
  }
  show_all();
}

// Gives the line as shown, prefix included, and nullopt when the card has no such line.
std::optional<std::string> GiftHistoryCard::recipient() const {
  if (!recipient_) return std::nullopt;
  return recipient_->plainText();
}

// Gives the amount as shown, with its currency sign, or nullopt when the gift came without one.
std::optional<std::string> GiftHistoryCard::amount() const {
  if (!amount_) return std::nullopt;
  return amount_->plainText();
}

// ---- GiftSummaryTiles ----

GiftSummaryTiles::GiftSummaryTiles(const GiftTexts& texts, const GiftHistory& history)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10) {
  set_name("GiftSummaryTiles");
  // Equal widths, whether two tiles are shown or three.
  set_homogeneous(true);
  // Records caption and value as well as packing the tile, so captions() and values() match the
  // tiles in order. The value is copied into the list before it is moved into the tile; the other
  // way round, the list would get an emptied string.
  auto tile = [this](std::string_view caption, std::string value) {
    captions_.emplace_back(caption);
    values_.push_back(value);
    pack_start(*Gtk::manage(new MetricTile({.caption = std::string(caption), .value = std::move(value), .boxed = true})),
               Gtk::PACK_EXPAND_WIDGET);
  };
  // The counts come from the service's answer, not from the gifts listed. The list asks for at
  // most 50, so a total of 60 reads 60 here above 50 cards.
  tile(texts.created, std::to_string(history.total));
  tile(texts.activated, std::to_string(history.activatedCount));
  // Without a known sum there is no third tile, rather than one that says zero.
  if (history.totalSpent) tile(texts.spent, formatRubles(*history.totalSpent));
  show_all();
}

// ---- GiftHistorySection ----

GiftHistorySection::GiftHistorySection(state::ProviderContainer& container, const AppL& l10n)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      l10n_(l10n),
      caption_(upperCased(std::string(giftTexts.pick(l10n).myGifts)),
               {.size = kMonoCaptionSize, .weight = 500, .letterSpacing = 0.6, .colour = &AppPalette::textMuted,
                .family = std::string(kMonoFontFamily)}),
      count_("", {.size = kMonoCaptionSize, .weight = 500, .colour = &AppPalette::textMuted,
                  .family = std::string(kMonoFontFamily)}) {
  set_name("GiftHistorySection");
  header_.pack_start(caption_, Gtk::PACK_SHRINK);
  header_.pack_start(count_, Gtk::PACK_SHRINK);
  header_.set_margin_start(4);
  header_.set_margin_bottom(10);
  // Keeps the count out of reach of show_all(), here and from a parent, so that show() alone
  // decides whether it is seen.
  count_.set_no_show_all(true);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);
  show_all();
  // Must come last: with fireImmediately the listener calls show() for the current state at once,
  // and show() needs the header and the body in place.
  history_ = container_.listen(
      giftHistoryProvider, [this](const state::AsyncValue<GiftHistory>& next) { show(next); }, {.fireImmediately = true});
}

// Ends the subscription before any member is destroyed, since its callback captures this section.
GiftHistorySection::~GiftHistorySection() { history_ = {}; }

// Destroys the children of the body and drops the pointers to them in one go; kept, those pointers
// would dangle. get_children() returns a list of its own, so destroying while walking it does no
// harm.
void GiftHistorySection::clear() {
  for (Gtk::Widget* child : body_.get_children()) gtk_widget_destroy(child->gobj());
  cards_.clear();
  tiles_ = nullptr;
  error_ = nullptr;
}

void GiftHistorySection::show(const state::AsyncValue<GiftHistory>& state) {
  // A failed refresh with an older value keeps showing the older value.
  const GiftHistory* history = state.valueOrNull();
  if (history == nullptr) {
    // Forgets the history drawn last. Otherwise the same history arriving after a loading or
    // failed state would be taken as already shown, and the placeholders would stay.
    shown_.reset();
    count_.hide();
    clear();
    if (state.hasError()) {
      look_ = Look::failed;
      // Retry only invalidates the provider. The outcome comes back through the listener, which
      // calls show() again.
      error_ = Gtk::manage(new ErrorRetryView(state.error(), {.retry = [this] { container_.invalidate(giftHistoryProvider); }}));
      body_.pack_start(*error_, Gtk::PACK_SHRINK);
    } else {
      // Neither a value nor an error means the first read is still under way.
      look_ = Look::loading;
      for (int i = 0; i < 3; ++i) body_.pack_start(*Gtk::manage(new SkeletonBox(-1, 96, 20)), Gtk::PACK_SHRINK);
    }
    body_.show_all();
    return;
  }
  // A pull often brings back the same gifts. Leaving the cards untouched then spares the rebuild
  // and keeps the widgets the user is looking at.
  if (shown_ && *shown_ == *history) return;
  // A copy, because history points into the state passed in, which need not outlast this call.
  shown_ = *history;
  clear();
  if (history->total > 0) {
    count_.setText("· " + std::to_string(history->total));
    count_.show();
  } else {
    count_.hide();
  }
  const GiftTexts& t = giftTexts.pick(l10n_);
  // The look follows the list itself, while the count in the header follows the total.
  if (history->gifts.empty()) {
    look_ = Look::empty;
    body_.pack_start(*Gtk::manage(new IllustratedEmptyState(std::string(t.noGifts), EmptyIllustration::gifts)),
                     Gtk::PACK_SHRINK);
  } else {
    look_ = Look::gifts;
    tiles_ = Gtk::manage(new GiftSummaryTiles(t, *history));
    body_.pack_start(*tiles_, Gtk::PACK_SHRINK);
    for (const GiftInfo& gift : history->gifts) {
      // The link is made here because it depends on the container's endpoint, which the card does
      // not know.
      auto* card = Gtk::manage(new GiftHistoryCard(l10n_, gift, giftLinkFor(container_, gift.giftCode)));
      cards_.push_back(card);
      body_.pack_start(*card, Gtk::PACK_SHRINK);
    }
  }
  // The cards were added after the constructor's show_all(), so they need showing on their own.
  // The header lies outside the body, so a hidden count stays hidden.
  body_.show_all();
}

// ---- GiftsScreen ----

GiftsScreen::GiftsScreen(state::ProviderContainer& container, Push push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      push_(std::move(push)),
      title_("", {.size = 18, .weight = 700}) {
  set_name("GiftsScreen");
  get_style_context()->add_class("qv-background");
  // The title is still empty here, and the column too; both are filled once the texts can be
  // found.
  refresh_ = packTitledRefreshColumn(*this, appBar_, title_, scroller_, content_, 4, 40, [this] { return refresh(); });
  show_all();
}

// GTK calls this whenever the toplevel above changes, so it can run several times, also on
// removal. built_ makes sure the parts are added only once.
void GiftsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts come from the scope above: the screen fills itself once placed.
  const AppL* l10n = findAppLOf(*this);
  // If no texts are found, built_ stays false and the next placement tries again.
  if (built_ || l10n == nullptr) return;
  built_ = true;
  const GiftTexts& t = giftTexts.pick(*l10n);
  title_.setText(std::string(t.title));
  hero_ = Gtk::manage(new GiftHeroCard(t, [this] {
    // An empty push is allowed: the button then does nothing.
    if (push_) push_("/gifts/new");
  }));
  activation_ = Gtk::manage(new GiftActivationCard(container_, t));
  activation_->set_margin_top(12);
  history_ = Gtk::manage(new GiftHistorySection(container_, *l10n));
  history_->set_margin_top(24);
  // The order in this list is the order on the page, from top to bottom.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{hero_, activation_, history_}) {
    content_.pack_start(*part, Gtk::PACK_SHRINK);
  }
  content_.show_all();
}

// Only the gifts are read again; a code being typed in the activation card is left as it is.
async::Future<void> GiftsScreen::refresh() { return state::refreshAndWait(container_, giftHistoryProvider); }

}  // namespace qv
