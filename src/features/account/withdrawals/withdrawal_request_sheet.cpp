/*
 * Builds the sheet's widgets once, then keeps them in step with a few state members: the picked
 * method, the bank, the preview, the error and the busy flag. Handlers change that state and call
 * rebuild, which redraws what depends on it and gives or takes away the button's action. The path
 * runs from the listened method list to a picked card, the destination fields, a delayed
 * commission preview, and submitWithdrawalRequest, which starts create. Two static coroutines talk
 * to the service; they may outlive the sheet, so they check the alive handle after waiting and
 * before touching it.
 */
#include "features/account/withdrawals/withdrawal_request_sheet.h"

#include <numbers>
#include <utility>

#include "features/account/referrals/referrals_api.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/account/withdrawals/withdrawal_texts.h"
#include "features/billing/purchase/purchase_engine.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/spinner.h"

namespace qv {

// ---- OptionCard ----

OptionCard::CheckCircle::CheckCircle() { set_size_request(20, 20); }

// Draws in coordinates relative to the centre of the allocated area, so the mark stays centred if
// the widget gets more than the requested 20 by 20. The radius is fixed at 10 and does not grow
// with the area.
bool OptionCard::CheckCircle::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  return drawGuarded(cr, [&] {
    const AppPalette& p = paletteOf(*this);
    const double cx = get_allocated_width() / 2.0;
    const double cy = get_allocated_height() / 2.0;
    if (checked) {
      cr->arc(cx, cy, 10, 0, 2 * std::numbers::pi);
      setSourceArgb(cr, p.inverseFill);
      cr->fill();
      setSourceArgb(cr, p.onInverse);
      cr->set_line_width(1.8);
      cr->set_line_cap(Cairo::LINE_CAP_ROUND);
      cr->set_line_join(Cairo::LINE_JOIN_ROUND);
      // In a 20 by 20 area the tick runs from (5.8, 10.2) down to (8.8, 13.2) and up to (14.4,
      // 7.0), well inside the disc.
      cr->move_to(cx - 4.2, cy + 0.2);
      cr->line_to(cx - 1.2, cy + 3.2);
      cr->line_to(cx + 4.4, cy - 3.0);
      cr->stroke();
    } else {
      // A stroke is centred on its path, so the radius is reduced by half the line width: 9.3 +
      // 0.7 puts the outer edge at 10, the same size as the filled disc, and picking a card does
      // not make the mark jump.
      cr->arc(cx, cy, 10 - 0.7, 0, 2 * std::numbers::pi);
      setSourceArgb(cr, p.borderStrong);
      cr->set_line_width(1.4);
      cr->stroke();
    }
  });
}

// The tap goes to KitButton, the rest into the row: badge, the two texts, circle. refreshLook
// comes last because it reads selected_ and styles the surface and circle set up before it.
OptionCard::OptionCard(std::string title, std::string subtitle, std::string icon, bool selected,
                       std::function<void()> tap)
    : KitButton(std::move(tap)),
      selected_(selected),
      badge_(std::move(icon), {.size = 34}),
      title_(std::move(title), {.size = 13.5, .weight = 600}),
      subtitle_(std::move(subtitle), {.size = 11.5, .colour = &AppPalette::textMuted}) {
  set_name("OptionCard");
  set_hexpand(true);
  surface_.setInsets(14, 12);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  column_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  column_.set_valign(Gtk::ALIGN_CENTER);
  badge_.set_valign(Gtk::ALIGN_CENTER);
  circle_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(badge_, Gtk::PACK_SHRINK);
  // Only the text column expands, which pushes the circle to the right edge and gives long titles
  // the room in which they wrap.
  row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(circle_, Gtk::PACK_SHRINK);
  surface_.add(row_);
  show_all_children();
  refreshLook();
}

// Changes the look only and does not run the tap, so selectMethod can call it on each card without
// starting another selection.
void OptionCard::setSelected(bool selected) {
  selected_ = selected;
  refreshLook();
}

// Brings focus, circle and surface in line with selected_. It also makes the card sensitive, so a
// caller that wants it disabled has to say so afterwards; selectMethod calls rebuild after the
// cards are marked, and rebuild's set_sensitive has the last word.
void OptionCard::refreshLook() {
  set_sensitive(true);
  set_can_focus(hasAction());
  circle_.checked = selected_;
  circle_.queue_draw();
  if (selected_) {
    surface_.setLook({.fill = PaletteColour(&AppPalette::surfaceHigh),
                      .outline = PaletteColour(&AppPalette::inverseFill),
                      .outlineWidth = 1.6,
                      .radius = 14});
  } else {
    surface_.setLook({.fill = PaletteColour(&AppPalette::surfaceRaised),
                      .outline = PaletteColour(&AppPalette::border),
                      .outlineWidth = 1,
                      .radius = 14});
  }
}

// ---- WithdrawalRequestSheet ----

namespace {

// The label is managed, so the container it is packed into owns it. The margins are defaults that
// a caller may change, as the bank caption does with 16 above instead of 18.
PaletteLabel* caption(const std::string& text) {
  auto* label = Gtk::manage(new PaletteLabel(text, {.size = 12.5, .weight = 600, .colour = &AppPalette::textSecondary}));
  label->set_xalign(0);
  label->set_margin_top(18);
  label->set_margin_bottom(8);
  return label;
}

// False with no method picked, so callers need no separate test before asking about the phone
// fields.
bool isPhoneMethod(const std::optional<WithdrawalMethod>& method) {
  return method && method->methodType == kPhoneMethodType;
}

}  // namespace

// Creates the fixed parts in the order they appear, leaving empty boxes for what changes: the
// methods, the destination and the preview. The list subscription comes after all of them, because
// its first call arrives during construction and already uses these widgets. The container is kept
// by reference and has to outlive the sheet.
WithdrawalRequestSheet::WithdrawalRequestSheet(state::ProviderContainer& container, WithdrawalSummary summary,
                                               ModalCloser<bool> close, AppLanguage language,
                                               std::function<void(const std::string&)> go)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      summary_(std::move(summary)),
      close_(std::move(close)),
      language_(language),
      go_(std::move(go)) {
  set_name("WithdrawalRequestSheet");
  const WithdrawalTexts& t = withdrawalTexts.pick(language_);
  auto* body = Gtk::manage(new SheetScrollBody(std::vector<Gtk::Widget*>{}));
  Gtk::Box& column = body->column();
  header_ = Gtk::manage(new SheetHeader(std::string(t.title), [this] {
    // While a request is under way its outcome is not known yet, so the close button does nothing;
    // rebuild greys it out as well.
    if (!busy_) close_(std::nullopt);
  }));
  header_->set_margin_top(14);
  column.pack_start(*header_, Gtk::PACK_SHRINK);
  // The balance is the one handed over at opening. summary_ is not updated while the sheet is
  // open, so this line and the link that fills in the whole balance agree with each other.
  auto* available = Gtk::manage(new PaletteLabel(
      std::string(t.availableBefore) + formatMoney(summary_.bonusBalance) + std::string(t.rouble),
      {.size = 13.5, .colour = &AppPalette::textSecondary}));
  available->set_xalign(0);
  column.pack_start(*available, Gtk::PACK_SHRINK);

  column.pack_start(*caption(std::string(t.chooseMethod)), Gtk::PACK_SHRINK);
  methodsPlace_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  column.pack_start(*methodsPlace_, Gtk::PACK_SHRINK);

  destination_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  // Keeps show_all from revealing an empty block before a method is picked; buildDestination shows
  // it.
  destination_->set_no_show_all(true);
  column.pack_start(*destination_, Gtk::PACK_SHRINK);

  amountBlock_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* trailing = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  trailing->pack_start(*Gtk::manage(new PaletteLabel(std::string(t.suffix), {.size = 15, .colour = &AppPalette::textMuted})),
                       Gtk::PACK_SHRINK);
  // amount_ is created after this link, because the link is part of its trailing box. The lambda
  // reads the member at the tap, when it is set.
  all_ = Gtk::manage(new AuthTextLink(std::string(t.all), &AppPalette::textPrimary, [this] {
    if (busy_) return;
    amount_->controller()->set_text(trimZeroCents(summary_.bonusBalance));
    // A negative position puts the cursor after the last character, so typing goes on at the end
    // of the filled amount.
    amount_->entry().set_position(-1);
  }));
  trailing->pack_start(*all_, Gtk::PACK_SHRINK);
  amount_ = Gtk::manage(new AuthTextField({.label = std::string(t.amount),
                                           .keyboardType = KeyboardType::number,
                                           .trailing = trailing,
                                           .keyboardAction = KeyboardAction::done,
                                           .onChanged = [this](const std::string&) { scheduleCommissionPreview(); }}));
  amount_->set_margin_top(18);
  amountBlock_->pack_start(*amount_, Gtk::PACK_SHRINK);
  previewPlace_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  amountBlock_->pack_start(*previewPlace_, Gtk::PACK_SHRINK);
  errorLabel_ = Gtk::manage(new PaletteLabel("", {.size = 12.5, .colour = &AppPalette::danger}));
  errorLabel_->set_xalign(0);
  errorLabel_->set_line_wrap(true);
  errorLabel_->set_margin_top(10);
  // The label stays out of show_all, so no empty line with a margin shows until rebuild has an
  // error to put in it.
  errorLabel_->set_no_show_all(true);
  amountBlock_->pack_start(*errorLabel_, Gtk::PACK_SHRINK);
  // Starts without an action. rebuild adds one once the method, preview, wallet and bank are all
  // there.
  submit_ = Gtk::manage(new PrimaryButton(std::string(t.submit), {}));
  submit_->set_name("WithdrawalSubmit");
  submit_->set_margin_top(20);
  amountBlock_->pack_start(*submit_, Gtk::PACK_SHRINK);
  amountBlock_->set_no_show_all(true);
  column.pack_start(*amountBlock_, Gtk::PACK_SHRINK);

  guard_ = Gtk::manage(new BusySheetGuard(*body));
  pack_start(*guard_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // Hidden by the notice of no methods: what it holds is shown here, the block itself by rebuild.
  for (Gtk::Widget* child : amountBlock_->get_children()) child->show_all();
  // fireImmediately runs showMethods before listen returns, so whatever the list's state is by
  // now, spinner, error or cards, is built here without waiting for a change.
  methods_ = container_.listen(
      withdrawalMethodsProvider, [this](const state::AsyncValue<std::vector<WithdrawalMethod>>& next) { showMethods(next); },
      {.fireImmediately = true});
  rebuild();
}

// The handle is invalidated first, so a preview or request still waiting for its answer finds the
// sheet gone when it resumes. The timer and the subscription go next, because both hold callbacks
// that capture this.
WithdrawalRequestSheet::~WithdrawalRequestSheet() {
  alive_.invalidate();
  debounce_.cancel();
  methods_ = {};
}

std::string WithdrawalRequestSheet::selectedBankName() const {
  // With nothing chosen bankValue_ is empty and does not equal the marker for another bank, so the
  // result falls through to an empty string.
  if (bankValue_ == kOtherBankValue) return std::string(text::trim(otherBankText_->get_text().raw()));
  return bankValue_.value_or("");
}

// The bank matters for the phone method alone. Any other method passes, and so does no method at
// all, which is why the callers test method_ themselves.
bool WithdrawalRequestSheet::bankChoiceValid() const {
  return !isPhoneMethod(method_) || isValidBankName(selectedBankName());
}

// Parsed afresh from the field at each call, so there is no stored number that could differ from
// the text on screen.
std::optional<double> WithdrawalRequestSheet::amount() const { return parseDecimalInput(amount_->text()); }

// Runs for each state of the method list and builds the place from nothing. A list that is present
// wins over an error, so a failed reload that still carries the earlier list keeps the cards on
// screen; the error view needs an error and no list.
void WithdrawalRequestSheet::showMethods(const state::AsyncValue<std::vector<WithdrawalMethod>>& methods) {
  const WithdrawalTexts& t = withdrawalTexts.pick(language_);
  // Destroying the widgets leaves the raw pointers to them dangling, so cards_, notice_ and
  // support_ are cleared right after, before rebuild at the end walks over them.
  for (Gtk::Widget* child : methodsPlace_->get_children()) gtk_widget_destroy(child->gobj());
  cards_.clear();
  shownMethods_.clear();
  notice_ = nullptr;
  support_ = nullptr;
  noActiveMethod_ = false;
  const std::vector<WithdrawalMethod>* list = methods.valueOrNull();
  if (!list && methods.hasError()) {
    methodsPlace_->pack_start(
        *Gtk::manage(new ErrorRetryView(methods.error(), {.retry = [this] { container_.invalidate(withdrawalMethodsProvider); },
                                                          .compact = true})),
        Gtk::PACK_SHRINK);
  } else if (!list) {
    auto* spinner = Gtk::manage(new Spinner(22, 2));
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(8);
    spinner->set_margin_bottom(8);
    methodsPlace_->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else {
    for (const WithdrawalMethod& m : *list) {
      // Inactive methods are dropped here, so an index into shownMethods_ is also the index of the
      // card in cards_. selectMethod relies on the two running in parallel.
      if (m.isActive) shownMethods_.push_back(m);
    }
    for (std::size_t i = 0; i < shownMethods_.size(); ++i) {
      const WithdrawalMethod& m = shownMethods_[i];
      // A card built for a method with the picked id starts out selected, so the choice survives a
      // reload of the list.
      auto* card = Gtk::manage(new OptionCard(language_ == AppLanguage::en ? m.nameEn : m.nameRu,
                                              methodSubtitle(m, language_),
                                              m.methodType == kPhoneMethodType ? "qr_code_2" : "account_balance_wallet",
                                              method_ && method_->id == m.id, [this, i] {
                                                // The card keeps its index rather than a copy of the
                                                // method, and the index is checked against the
                                                // current list before use.
                                                if (!busy_ && i < shownMethods_.size()) selectMethod(shownMethods_[i]);
                                              }));
      cards_.push_back(card);
      methodsPlace_->pack_start(*card, Gtk::PACK_SHRINK);
    }
    if (shownMethods_.empty()) {
      // Set only for a list that arrived with nothing active. While loading or after an error it
      // stays false, and the amount block remains visible.
      noActiveMethod_ = true;
      auto* notice = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
      auto* message = Gtk::manage(new TintedMessageBox(&AppPalette::warning, std::string(t.noMethods), "info"));
      message->textLabel().set_xalign(0);
      message->textLabel().set_hexpand(true);
      notice->pack_start(*message, Gtk::PACK_SHRINK);
      auto* support = Gtk::manage(new AuthTextLink(std::string(t.writeToSupport), &AppPalette::warning, [this] {
        if (busy_) return;
        // Closing may destroy the sheet and this lambda with it, so the callback is copied to a
        // local first and nothing of the sheet is read after close_.
        auto go = go_;
        close_(std::nullopt);
        if (go) go("/support");
      }));
      support->set_halign(Gtk::ALIGN_START);
      notice->pack_start(*support, Gtk::PACK_SHRINK);
      notice_ = notice;
      support_ = support;
      methodsPlace_->pack_start(*notice, Gtk::PACK_SHRINK);
    }
  }
  methodsPlace_->show_all();
  rebuild();
}

// Clears what belonged to the previous method, marks the cards, rebuilds the destination fields
// and asks for a new preview at once, without the 400 ms delay, since a tap is a finished choice.
// With 1000 already typed, switching methods therefore asks for the commission on 1000 straight
// away.
void WithdrawalRequestSheet::selectMethod(const WithdrawalMethod& method) {
  method_ = method;
  preview_.reset();
  error_.reset();
  // The wallet text is kept for each switch, but the bank goes with any method other than the
  // phone one, so returning to the phone method means choosing it again.
  if (method.methodType != kPhoneMethodType) {
    bankValue_.reset();
    otherBankText_->set_text("");
  }
  for (std::size_t i = 0; i < cards_.size() && i < shownMethods_.size(); ++i) {
    cards_[i]->setSelected(shownMethods_[i].id == method.id);
  }
  buildDestination();
  rebuild();
  refreshCommissionPreview();
}

// Makes the fields anew for the picked method. The typed text survives because it lives in
// walletText_ and otherBankText_, which the sheet owns and the new fields are given as their
// controllers.
void WithdrawalRequestSheet::buildDestination() {
  const WithdrawalTexts& t = withdrawalTexts.pick(language_);
  for (Gtk::Widget* child : destination_->get_children()) gtk_widget_destroy(child->gobj());
  wallet_ = nullptr;
  bank_ = nullptr;
  otherBank_ = nullptr;
  bankNote_ = nullptr;
  if (!method_) {
    destination_->hide();
    return;
  }
  const bool phone = isPhoneMethod(method_);
  destination_->pack_start(*caption(std::string(t.sendTo)), Gtk::PACK_SHRINK);
  wallet_ = Gtk::manage(new AuthTextField({.controller = walletText_,
                                           .hint = std::string(phone ? t.phoneHint : t.walletHint),
                                           .leadingIcon = phone ? "phone" : "north_east",
                                           .onChanged = [this](const std::string&) { rebuild(); }}));
  destination_->pack_start(*wallet_, Gtk::PACK_SHRINK);
  if (phone) {
    auto* bankCaption = caption(std::string(t.recipientBank));
    bankCaption->set_margin_top(16);
    destination_->pack_start(*bankCaption, Gtk::PACK_SHRINK);
    bank_ = Gtk::manage(new Gtk::ComboBoxText());
    for (std::string_view name : kSbpBanks) bank_->append(std::string(name), std::string(name));
    bank_->append(std::string(kOtherBankValue), std::string(t.otherBank));
    // Restored before the handler is connected, so the handler does not run while the fields below
    // the picker do not exist yet.
    if (bankValue_) bank_->set_active_id(*bankValue_);
    bank_->set_tooltip_text(std::string(t.selectBank));
    bank_->signal_changed().connect([this] {
      const Glib::ustring id = bank_->get_active_id();
      // An empty id means no row is active; storing no value instead of an empty string keeps
      // "nothing chosen" a single state.
      if (id.empty()) {
        bankValue_.reset();
      } else {
        bankValue_ = id.raw();
      }
      if (otherBank_) {
        otherBank_->set_visible(bankValue_ == kOtherBankValue);
      }
      rebuild();
    });
    destination_->pack_start(*bank_, Gtk::PACK_SHRINK);
    otherBank_ = Gtk::manage(new AuthTextField({.controller = otherBankText_,
                                                .label = std::string(t.bankName),
                                                .formatters = {lengthLimit(50)},
                                                .onChanged = [this](const std::string&) { rebuild(); }}));
    otherBank_->set_margin_top(10);
    otherBank_->set_no_show_all(true);
    destination_->pack_start(*otherBank_, Gtk::PACK_SHRINK);
    bankNote_ = Gtk::manage(new PaletteLabel(std::string(t.bankNote), {.size = 12, .colour = &AppPalette::textMuted}));
    bankNote_->set_xalign(0);
    bankNote_->set_line_wrap(true);
    bankNote_->set_margin_top(8);
    bankNote_->set_no_show_all(true);
    destination_->pack_start(*bankNote_, Gtk::PACK_SHRINK);
  }
  // The block is left out of show_all (it stays hidden without a method): its pieces are shown
  // one by one, the bank name field only for "other bank".
  for (Gtk::Widget* child : destination_->get_children()) child->show_all();
  // The name field is excluded from show_all, so the loop above skips it and its visibility is
  // decided here. The note below it is skipped too and is left to rebuild.
  if (otherBank_) otherBank_->set_visible(bankValue_ == kOtherBankValue);
  destination_->show();
}

// The counter goes up at once, not when the timer fires, so an answer still on its way for the old
// amount is already stale during the delay. Dropping the preview also takes the button's action
// away. With keys at 0 and 300 ms the first timer is cancelled and one ask goes out at 700 ms.
void WithdrawalRequestSheet::scheduleCommissionPreview() {
  ++counter_;
  if (preview_) preview_.reset();
  debounce_.cancel();
  debounce_ = async::Timer::oneShot(std::chrono::milliseconds(400), [this] { refreshCommissionPreview(); });
  rebuild();
}

// Asks for the amount as it stands now. The counter rises before the checks, so an empty,
// unparsable, zero or negative amount also makes an earlier ask stale, clears the preview and
// sends nothing.
void WithdrawalRequestSheet::refreshCommissionPreview() {
  const std::optional<double> a = amount();
  const int counter = ++counter_;
  if (!method_ || !a || *a <= 0) {
    preview_.reset();
    rebuild();
    return;
  }
  previewWork_ = previewFor(&container_, this, alive_.handle(), counter, method_->id, *a);
}

// Static, with the inputs passed as arguments, because the sheet may be destroyed while it waits.
// Up to the last co_await only the container and the API are used. If the counter was 7 at the ask
// and a key has since made it 8, the answer or the refusal is dropped without touching the state.
async::Future<void> WithdrawalRequestSheet::previewFor(state::ProviderContainer* container, WithdrawalRequestSheet* sheet,
                                                       async::AliveHandle alive, int counter, std::int64_t methodId,
                                                       double amount) {
  try {
    auto building = container->read(withdrawalsApiProvider.future());
    std::shared_ptr<WithdrawalsApi> api = co_await building;
    auto asking = api->fetchCommissionPreview(methodId, amount);
    CommissionPreview preview = co_await asking;
    // The handle has to be tested first: the counter is read through the sheet pointer, which is
    // valid only while the sheet lives.
    if (!alive || sheet->counter_ != counter) co_return;
    sheet->preview_ = std::move(preview);
    sheet->error_.reset();
  } catch (const ApiException& e) {
    if (!alive || sheet->counter_ != counter) co_return;
    // After a refusal there is no preview, so the button stays without an action and the service's
    // message shows in its place.
    sheet->preview_.reset();
    sheet->error_ = apiErrorMessage(*appLFor(sheet->language_), e);
  }
  sheet->rebuild();
}

void WithdrawalRequestSheet::setBusy(bool busy) {
  busy_ = busy;
  guard_->setBusy(busy);
  rebuild();
}

// Derives the widgets' state from the members and can be called after any change, however often.
// It does nothing until submit_ exists, since a field's change handler could otherwise reach parts
// the constructor has not made yet.
void WithdrawalRequestSheet::rebuild() {
  if (!submit_) return;
  const WithdrawalTexts& t = withdrawalTexts.pick(language_);
  header_->closeButton().set_sensitive(!busy_);
  if (support_) support_->set_sensitive(!busy_);
  for (OptionCard* card : cards_) card->set_sensitive(!busy_);
  if (wallet_) wallet_->setEnabled(!busy_);
  if (bank_) bank_->set_sensitive(!busy_);
  if (otherBank_) {
    otherBank_->setEnabled(!busy_);
    const std::string typed(text::trim(otherBankText_->get_text().raw()));
    // An empty name is not marked as an error, as the user has yet to type it, though
    // bankChoiceValid still holds the button back. The note and the error text take turns: the
    // note hides while the name is wrong.
    const bool wrong = bankValue_ == kOtherBankValue && !typed.empty() && !isValidBankName(typed);
    otherBank_->setErrorText(wrong ? std::optional<std::string>(std::string(t.bankNameError)) : std::nullopt);
    if (bankNote_) bankNote_->set_visible(!wrong);
  } else if (bankNote_) {
    bankNote_->set_visible(true);
  }
  amountShown_ = !noActiveMethod_;
  // amountShown_ also decides what amountField and submitButton return: null while the block is
  // hidden.
  amountBlock_->set_visible(amountShown_);
  amount_->setEnabled(!busy_);
  all_->set_sensitive(!busy_);

  for (Gtk::Widget* child : previewPlace_->get_children()) gtk_widget_destroy(child->gobj());
  // These pointers belong to the panel just destroyed, so the list is emptied even when no new
  // preview follows.
  previewRows_.clear();
  if (preview_) {
    auto* asked = Gtk::manage(new SummaryRow({.label = std::string(t.amountRow), .value = formatRubles(preview_->amount)}));
    auto* fee = Gtk::manage(new SummaryRow(
        {.label = std::string(t.commissionRow),
         .value = preview_->commission > 0 ? "\u2212" + formatRubles(preview_->commission) : formatRubles(0)}));
    auto* receive = Gtk::manage(new SummaryRow(
        {.label = std::string(t.receiveRow), .value = formatRubles(preview_->finalAmount), .emphasised = true}));
    previewRows_ = {asked, fee, receive};
    auto* panel = Gtk::manage(new InfoPanel({asked, fee, Gtk::manage(new SummaryDivider()), receive}));
    panel->set_margin_top(16);
    previewPlace_->pack_start(*panel, Gtk::PACK_SHRINK);
    previewPlace_->show_all();
  }
  errorLabel_->setText(error_.value_or(""));
  errorLabel_->set_visible(error_.has_value());

  // The preview stands for a valid amount here: it is dropped at each change of the amount, so the
  // button works only with figures asked for the amount on screen.
  const bool ready = method_ && preview_ && !std::string(text::trim(walletText_->get_text().raw())).empty() && bankChoiceValid();
  submit_->setBusy(busy_);
  if (ready) {
    // Set only when missing. Submitting calls setBusy and so comes back here while the action is
    // running, and this check keeps it from being replaced in the middle of its own call.
    if (!submit_->hasAction()) submit_->setAction([this] { submitWithdrawalRequest(*this); });
  } else if (submit_->hasAction()) {
    submit_->setAction({});
  }
}

// Checks the conditions again at the moment of the click and takes a snapshot into the payload, so
// the request and its idempotency key rest on the same values. The bank is filled in for the phone
// method and left empty for others.
void submitWithdrawalRequest(WithdrawalRequestSheet& sheet) {
  const std::optional<double> amount = sheet.amount();
  const std::string wallet(text::trim(sheet.walletText_->get_text().raw()));
  if (sheet.busy_ || !sheet.method_ || !amount || wallet.empty() || !sheet.bankChoiceValid()) return;
  sheet.error_.reset();
  // Busy goes on before create starts, so that create's own setBusy(false) comes after it however
  // early the request fails.
  sheet.setBusy(true);
  WithdrawalPayload payload{sheet.method_->id, wallet,
                            isPhoneMethod(sheet.method_) ? std::optional<std::string>(sheet.selectedBankName()) : std::nullopt,
                            *amount};
  sheet.work_ = WithdrawalRequestSheet::create(&sheet.container_, &sheet, sheet.alive_.handle(), sheet.key_,
                                               sheet.language_, std::move(payload));
}

// Holds its own share of the key holder and copies of the language and payload, so it can finish
// after the sheet is destroyed. The outcome decides three things: whether the key is kept, whether
// the figures are fetched again, and whether the sheet closes or shows an error.
async::Future<void> WithdrawalRequestSheet::create(state::ProviderContainer* container, WithdrawalRequestSheet* sheet,
                                                   async::AliveHandle alive,
                                                   std::shared_ptr<IdempotencyKeyHolder<WithdrawalPayload>> key,
                                                   AppLanguage language, WithdrawalPayload payload) {
  // The bonus balance shows on the referral figures too.
  const auto refreshFigures = [container] {
    container->invalidate(referralStatsProvider);
    container->invalidate(withdrawalSummaryProvider);
    container->invalidate(withdrawalHistoryProvider);
    refreshWalletAfterPayment(*container);
  };
  try {
    auto building = container->read(withdrawalsApiProvider.future());
    std::shared_ptr<WithdrawalsApi> api = co_await building;
    // An unchanged payload gets the key already in the holder, so a repeat after a lost answer can
    // be recognised as the same request. The holder is emptied once the request is created.
    const std::string idempotencyKey = idempotencyKeyFor(*key, payload);
    auto creating = api->createWithdrawal(payload.methodId, payload.wallet, payload.bankName, payload.amount, idempotencyKey);
    co_await creating;
    *key = {};
    if (!alive) {
      // Created with the sheet gone: the figures that show it follow anyway.
      refreshFigures();
      co_return;
    }
    // Closing may destroy the sheet, so work_ is cleared before it and the coroutine ends right
    // after. The figures are not refreshed on this path; the true result is what tells the caller.
    sheet->work_.reset();
    sheet->close_(true);
    co_return;
  } catch (const ApiException& e) {
    // An ambiguous error means the request may have been created, so the key stays for the retry.
    // Any other API error is a definite refusal and the next attempt gets a new key.
    const bool ambiguous = isAmbiguousPurchaseError(e);
    if (!ambiguous) *key = {};
    const bool open = isActiveRequestExistsError(e);
    // In both cases the service may hold a request that the screens do not show yet. This comes
    // before the alive check, so the figures are refreshed with the sheet gone too.
    if (ambiguous || open) refreshFigures();
    if (!alive) co_return;
    sheet->error_ = open ? std::string(withdrawalTexts.pick(language).activeRequestExists)
                         : apiErrorMessage(*appLFor(language), e);
  } catch (...) {
    // An unexpected exception goes on to whoever holds the future, but the sheet is unlocked
    // first, or it would stay disabled with no way to close it by its button.
    if (alive) sheet->setBusy(false);
    throw;
  }
  // Reached only after an API error with the sheet alive, since success has returned by now. The
  // rebuild inside setBusy is what puts error_ on screen.
  sheet->setBusy(false);
}

// The language is read once from the opening widget and stays for the life of the sheet. The
// container is captured by reference and must outlive the sheet and any request it leaves running;
// the summary and the callback are copied in.
async::Future<std::optional<bool>> showWithdrawalRequestSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                               WithdrawalSummary summary,
                                                               std::function<void(const std::string&)> go) {
  const AppLanguage language = appLanguageOf(appLOf(context));
  return showAppSheet<bool>(context, [&container, summary = std::move(summary), language,
                                      go = std::move(go)](ModalCloser<bool> close) -> Gtk::Widget* {
    return Gtk::manage(new WithdrawalRequestSheet(container, summary, std::move(close), language, go));
  });
}

}  // namespace qv
