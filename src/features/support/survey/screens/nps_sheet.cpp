/*
 * Builds the survey sheet and runs its life from opening to closing. NpsSheet listens to the
 * controller and shows the form, the thanks or the closed view according to its stage; the views
 * hold no survey state except the typed comment, and pass picks and sending back to the
 * controller. Refreshing is skipped until a widget can find its language, and mapping triggers it
 * again. openNpsSurvey() creates the controller, waits for the sheet to close, and then settles
 * the offer, the thanks toast and a chosen exit, in that order around the controller's disposal.
 */
#include "features/support/survey/screens/nps_sheet.h"

#include <gtkmm/separator.h>

#include "features/support/survey/nps_offer.h"
#include "features/support/survey/screens/survey_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/badges.h"
#include "ui/kit/cards.h"
#include "ui/kit/haptics.h"
#include "ui/kit/motion_boxes.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// The counter stays empty below 400 units and turns to the warning colour at 480: with a limit of
// 500 it first shows 100 left, and warns from 20 left.
constexpr std::size_t kCounterFrom = 400;
constexpr std::size_t kWarningFrom = 480;

const SurveyTexts& textsOf(const Gtk::Widget& widget) { return surveyTexts.pick(appLOf(widget)); }

PaletteLabel* centred(const std::string& text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(text, style));
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_max_width_chars(40);
  return label;
}

// "Rate the details  ·  optional", the second part lighter.
Gtk::Widget* sectionTitle(const std::string& title, const SurveyTexts& t, PaletteLabel** titleOut = nullptr) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  auto* main = Gtk::manage(new PaletteLabel(title, {.size = 14, .weight = 600}));
  auto* light = Gtk::manage(new PaletteLabel(std::string("  ·  ") + std::string(t.optional), {.size = 13, .colour = &AppPalette::textMuted}));
  main->set_line_wrap(true);
  main->set_xalign(0);
  // The title has to be the first child: NpsFollowUpBlock::refresh() takes out the front one and
  // puts its own label there.
  row->pack_start(*main, Gtk::PACK_SHRINK);
  row->pack_start(*light, Gtk::PACK_SHRINK);
  if (titleOut) *titleOut = main;
  row->show_all();
  return row;
}

}  // namespace

// The default is an empty value, which openNpsSurvey() tests before calling, so a chosen exit
// leads nowhere until something supplies a handler.
const state::Provider<NpsSurveyExits> npsSurveyExitsProvider = state::provider([](state::Ref&) { return NpsSurveyExits(); });

// ---- DetailRow ----

std::string detailIconFor(const std::string& key) {
  // The keys come with the questions; one that is not listed still gets a row, with the general
  // icon at the end.
  if (key == "connection_stability") return "wifi_tethering";
  if (key == "connection_speed") return "speed";
  if (key == "convenience") return "touch_app";
  if (key == "pricing") return "payments";
  return "tune";
}

// Starts in the narrow layout, with the stars under the text; the first allocation then decides
// where they really go.
DetailRow::DetailRow(std::string icon, const std::string& text, int value, StarRow::OnChanged onChanged)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_margin_top(10);
  auto* glyph = Gtk::manage(new IconGlyph(std::move(icon), 20, &AppPalette::textSecondary));
  glyph->set_valign(Gtk::ALIGN_CENTER);
  auto* label = Gtk::manage(new PaletteLabel(text, {.size = 14}));
  label->set_line_wrap(true);
  label->set_xalign(0);
  head_.pack_start(*glyph, Gtk::PACK_SHRINK);
  head_.pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  stars_ = Gtk::manage(new StarRow(value, std::move(onChanged), 22, 0));
  pack_start(head_, Gtk::PACK_SHRINK);
  stars_->set_halign(Gtk::ALIGN_START);
  // The tap target is larger than the drawn star, so half of the difference is taken off to line
  // up the star itself. With a target of 36, for example, the margin would be 30 - 7 = 23.
  stars_->set_margin_start(30 - (StarRow::targetSide(22) - 22) / 2);
  pack_start(*stars_, Gtk::PACK_SHRINK);
  show_all();
}

void DetailRow::update(int value, StarRow::OnChanged onChanged) { stars_->update(value, std::move(onChanged)); }

// Moves the same star row between the head line and the place under it, so its value and handler
// survive. Does nothing when the stars already sit where they belong.
void DetailRow::place(bool wide) {
  auto* parent = stars_->get_parent();
  if (parent == (wide ? static_cast<Gtk::Widget*>(&head_) : static_cast<Gtk::Widget*>(this))) return;
  if (parent) {
    // The parent may hold the only reference to the managed star row, and removing it would then
    // destroy it. This extra reference lasts until the row is packed again.
    stars_->reference();
    static_cast<Gtk::Container*>(parent)->remove(*stars_);
  }
  if (wide) {
    stars_->set_halign(Gtk::ALIGN_END);
    stars_->set_margin_start(0);
    head_.pack_end(*stars_, Gtk::PACK_SHRINK);
  } else {
    // Under the text, the first star in line with it (the icon and its gap before it).
    stars_->set_halign(Gtk::ALIGN_START);
    stars_->set_margin_start(30 - (StarRow::targetSide(22) - 22) / 2);
    pack_start(*stars_, Gtk::PACK_SHRINK);
  }
  if (parent) stars_->unreference();
}

void DetailRow::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const bool wide = allocation.get_width() >= kWideFrom;
  // placed_ lets the first allocation through even when its width agrees with the initial wide_.
  if (placed_ && wide == wide_) return;
  // Re-packing inside an allocation would re-enter it: the next idle moment does it.
  placed_ = true;
  wide_ = wide;
  // Reads wide_ when it runs, not when it is queued, so several allocations before the idle moment
  // end in the latest layout. The guard drops it if the row is gone by then.
  Glib::signal_idle().connect_once(alive_.handle().guard([this] { place(wide_); }));
}

// ---- ScoreNotSentRow ----

ScoreNotSentRow::ScoreNotSentRow(std::function<void()> onRetry) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6) {
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(6);
  const SurveyTexts& t = surveyTexts.en;  // the texts follow on map
  auto* icon = Gtk::manage(new IconGlyph("warning_amber", 16, &AppPalette::warning));
  auto* label = Gtk::manage(new PaletteLabel(std::string(t.scoreNotSent), {.size = 13, .colour = &AppPalette::textSecondary}));
  retry_ = Gtk::manage(new FlatTextButton(std::string(t.retry), std::move(onRetry), 13));
  pack_start(*icon, Gtk::PACK_SHRINK);
  pack_start(*label, Gtk::PACK_SHRINK);
  pack_start(*retry_, Gtk::PACK_SHRINK);
  show_all();
  signal_map().connect([this, label] {
    const SurveyTexts& own = textsOf(*this);
    label->setText(std::string(own.scoreNotSent));
    retry_->label().setText(std::string(own.retry));
  });
}

// ---- NpsFollowUpBlock ----

NpsFollowUpBlock::NpsFollowUpBlock(NpsSheetController& controller, std::function<void()> onSend)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      controller_(controller),
      counter_("", {.size = 12, .colour = &AppPalette::textMuted}),
      send_("Send", std::move(onSend)) {
  // Only the divider and the details section are packed here. The title, the field, the counter
  // and Send follow in the first refresh() that finds a language.
  set_margin_top(16);
  auto* divider = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
  pack_start(*divider, Gtk::PACK_SHRINK);
  details_.set_margin_top(6);
  pack_start(details_, Gtk::PACK_SHRINK);
  comment_ = Gtk::manage(new LimitedTextField(kNpsCommentMaxUnits, 3, 5, "", true));
  comment_->onChanged([this] { refreshCounter(); });
  counter_.set_xalign(1);
  counter_.set_margin_top(4);
  send_.set_margin_top(12);
  show_all();
  signal_map().connect([this] { refresh(); });
}

// Brings the whole block in line with the controller and can run any number of times. Widgets are
// kept wherever possible, so the typed comment stays while scores and stages change.
void NpsFollowUpBlock::refresh() {
  if (!findAppLOf(*this)) return;  // shown later: the map refreshes it
  const SurveyTexts& t = textsOf(*this);
  const AppL& l10n = appLOf(*this);
  const bool answering = controller_.stage() == NpsStage::answering;
  // The details section: its rows follow the questions; each row's stars follow the answers.
  if (!controller_.detailsShown()) {
    details_.show("none", nullptr);
    // rows_ points into the section the switch has just been told to drop, so it is emptied along
    // with the questions it belongs to.
    rows_.clear();
    shownQuestions_.clear();
  } else if (details_.key() != "details" || shownQuestions_ != controller_.questions()) {
    // Built anew only when the section is not up or the questions differ; otherwise the rows stay
    // and only their stars are updated below.
    auto* section = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    section->set_margin_top(12);
    section->pack_start(*sectionTitle(std::string(t.rateDetails), t), Gtk::PACK_SHRINK);
    rows_.clear();
    shownQuestions_ = controller_.questions();
    for (const auto& q : shownQuestions_) {
      const bool english = appLanguageOf(l10n) == AppLanguage::en;
      // Russian is the fallback: it serves every language but English, and English too when the
      // question has no English text.
      const std::string& text = english && !q.textEn.empty() ? q.textEn : q.textRu;
      // The row starts at 0 and without a handler; the loop below fills in both during the same
      // refresh.
      auto* row = Gtk::manage(new DetailRow(detailIconFor(q.key), text, 0, nullptr));
      section->pack_start(*row, Gtk::PACK_SHRINK);
      rows_.push_back(row);
    }
    section->show_all();
    details_.show("details", section);
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // rows_ and shownQuestions_ are filled together, so one index serves both.
    const auto id = shownQuestions_[i].id;
    const auto found = controller_.answers().find(id);
    StarRow::OnChanged pick;
    // Outside answering the handler stays empty, which disables the stars but still shows the
    // ratings given.
    if (answering) pick = [c = &controller_, id](int rating) { c->setAnswer(id, rating); };
    rows_[i]->update(found == controller_.answers().end() ? 0 : found->second, pick);
  }
  // The follow-up title, the field, the counter and Send, packed once.
  if (!title_.get_parent()) {
    // title_ without a parent marks the first pass. The empty heading label is swapped for title_,
    // a member, because its text changes with the score.
    auto* heading = sectionTitle("", t, nullptr);
    auto* row = static_cast<Gtk::Box*>(heading);
    auto children = row->get_children();
    row->remove(*children.front());
    title_.setStyle({.size = 14, .weight = 600});
    title_.set_line_wrap(true);
    title_.set_xalign(0);
    row->pack_start(title_, Gtk::PACK_SHRINK);
    row->reorder_child(title_, 0);
    row->set_margin_top(16);
    row->set_margin_bottom(8);
    pack_start(*row, Gtk::PACK_SHRINK);
    pack_start(*comment_, Gtk::PACK_SHRINK);
    pack_start(counter_, Gtk::PACK_SHRINK);
    pack_start(send_, Gtk::PACK_SHRINK);
    show_all();
  }
  // Set on every refresh: picking another score can change the question above a comment already
  // typed.
  title_.setText(std::string(followUpTitle(t, controller_.score())));
  comment_->setHint(std::string(t.commentHint));
  comment_->setEnabled(answering);
  send_.setLabel(std::string(t.send));
  send_.setBusy(controller_.stage() == NpsStage::sending);
  // Only answering allows Send, so it cannot be pressed again while a sending runs.
  send_.set_sensitive(answering);
  refreshCounter();
}

// Called both on each change of the text and at the end of refresh(), so the wording follows the
// language too.
void NpsFollowUpBlock::refreshCounter() {
  if (!findAppLOf(*this)) return;
  const std::size_t units = comment_->units();
  if (units < kCounterFrom) {
    counter_.setText("");
    return;
  }
  // The sizes are unsigned, so the count is capped before subtracting: 450 units leave 50, while
  // 510 leave 0 instead of wrapping round to a huge number.
  const std::size_t left = kNpsCommentMaxUnits - std::min(units, kNpsCommentMaxUnits);
  auto style = counter_.textStyle();
  style.colour = units >= kWarningFrom ? PaletteColour(&AppPalette::warning) : PaletteColour(&AppPalette::textMuted);
  counter_.setStyle(style);
  counter_.setText(commentLeftText(appLOf(*this), left));
}

// ---- NpsForm ----

NpsForm::NpsForm(NpsSheetController& controller, std::function<void()> onSend)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      controller_(controller),
      onSend_(std::move(onSend)),
      stars_(0, nullptr, 36, 6),
      notSent_([c = &controller] { c->retry(); }) {
  // Nothing is packed at construction, because the texts need the language of the place the form
  // is shown in.
  signal_map().connect([this] { refresh(); });
}

void NpsForm::refresh() {
  if (!findAppLOf(*this)) return;
  const SurveyTexts& t = textsOf(*this);
  // An empty box marks the first pass; later ones only update what was packed here.
  if (get_children().empty()) {
    auto* title = centred(std::string(t.title), {.size = 20, .weight = 700});
    auto* question = centred(std::string(t.question), {.size = 14, .colour = &AppPalette::textSecondary});
    question->set_margin_top(6);
    stars_.set_margin_top(16);
    stars_.set_halign(Gtk::ALIGN_CENTER);
    underStars_.set_margin_top(4);
    pack_start(*title, Gtk::PACK_SHRINK);
    pack_start(*question, Gtk::PACK_SHRINK);
    pack_start(stars_, Gtk::PACK_SHRINK);
    pack_start(underStars_, Gtk::PACK_SHRINK);
    pack_start(notSent_, Gtk::PACK_SHRINK);
    pack_start(followUp_, Gtk::PACK_SHRINK);
    show_all();
  }
  const int score = controller_.score();
  StarRow::OnChanged pick;
  // The lambda holds the controller and not the form, so a pick goes straight to it and comes back
  // as a refresh through the sheet's listener.
  if (controller_.stage() == NpsStage::answering) pick = [c = &controller_](int s) { c->npsSelectScore(s); };
  stars_.update(score, pick);
  if (score == 0) {
    if (underStars_.key() != "ends")
      underStars_.show("ends", Gtk::manage(new ScaleEndLabels(36, 6, std::string(t.notLikely), std::string(t.definitely))));
  } else {
    // The key carries the score, so the label is replaced only when the score changes and a
    // refresh for another reason leaves it alone.
    const std::string key = "score-" + std::to_string(score);
    if (underStars_.key() != key) {
      // Scores start at 1 and the labels at 0: a score of 4 takes scoreLabels[3].
      auto* label = centred(std::string(t.scoreLabels[static_cast<std::size_t>(score - 1)]), {.size = 14, .weight = 600});
      underStars_.show(key, label);
    }
  }
  // Has to come after the show_all() of the first pass, which would otherwise leave the row
  // visible with nothing failed.
  notSent_.set_visible(controller_.scoreFailed());
  // The block appears with the first score and is then kept as long as the form, and with it the
  // typed comment.
  if (score > 0 && !block_) {
    block_ = Gtk::manage(new NpsFollowUpBlock(controller_, onSend_));
    followUp_.show("follow-up", block_);
  }
  if (block_) block_->refresh();
}

// ---- NpsThanksView ----

NpsThanksView::NpsThanksView(const AppL& l10n, const std::optional<NpsFollowUp>& followUp,
                             std::function<void(std::optional<SheetExit>)> onDone)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const SurveyTexts& t = surveyTexts.pick(l10n);
  // Being a promoter wins over the offer of support, and without a follow-up both are false. A
  // promoter whose showSupport is set therefore sees the invitation and not the support button.
  const bool promoter = followUp && followUp->category == NpsCategory::promoter;
  const bool support = !promoter && followUp && followUp->showSupport;
  auto* pop = Gtk::manage(new PopInScale());
  pop->add(*Gtk::manage(new IconBadge(promoter ? "favorite" : "check",
                                      {.colour = promoter ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::success),
                                       .size = 56})));
  pop->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*pop, Gtk::PACK_SHRINK);
  auto* title = centred(std::string(t.thanksTitle), {.size = 20, .weight = 700});
  title->set_margin_top(14);
  pack_start(*title, Gtk::PACK_SHRINK);
  text_ = std::string(promoter ? t.promoterText : support ? t.supportText : t.plainText);
  auto* line = centred(text_, {.size = 14, .colour = &AppPalette::textSecondary});
  line->set_margin_top(6);
  line->set_margin_bottom(18);
  pack_start(*line, Gtk::PACK_SHRINK);
  const auto addFilled = [&](std::string_view label, std::optional<SheetExit> exit) {
    // The button outlives this constructor, so it keeps its own copies of onDone and the exit.
    auto* button = Gtk::manage(new PrimaryButton(std::string(label), [onDone, exit] { onDone(exit); }));
    pack_start(*button, Gtk::PACK_SHRINK);
    buttons_.push_back(button);
  };
  if (promoter || support) {
    // The filled button closes the sheet with an exit, which openNpsSurvey() passes on; Done
    // closes it with none.
    addFilled(promoter ? t.inviteFriend : t.messageSupport, promoter ? SheetExit::referrals : SheetExit::support);
    auto* done = Gtk::manage(new FlatTextButton(std::string(t.done), [onDone] { onDone(std::nullopt); }));
    done->set_margin_top(6);
    pack_start(*done, Gtk::PACK_SHRINK);
    buttons_.push_back(done);
  } else {
    addFilled(t.done, std::nullopt);
  }
  show_all();
}

// ---- NpsClosedView ----

NpsClosedView::NpsClosedView(const AppL& l10n, std::function<void()> onDone) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  // The view for a survey that is gone. Its one button carries no exit, so closing here leads
  // nowhere else.
  const SurveyTexts& t = surveyTexts.pick(l10n);
  auto* badge = Gtk::manage(new IconBadge("task_alt", {.colour = PaletteColour(&AppPalette::success), .size = 56}));
  badge->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*badge, Gtk::PACK_SHRINK);
  auto* title = centred(std::string(t.closedTitle), {.size = 20, .weight = 700});
  title->set_margin_top(14);
  pack_start(*title, Gtk::PACK_SHRINK);
  auto* line = centred(std::string(t.closedText), {.size = 14, .colour = &AppPalette::textSecondary});
  line->set_margin_top(6);
  line->set_margin_bottom(18);
  pack_start(*line, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new PrimaryButton(std::string(t.done), std::move(onDone))), Gtk::PACK_SHRINK);
  show_all();
}

// ---- NpsSheet ----

NpsSheet::NpsSheet(std::shared_ptr<NpsSheetController> controller, ModalCloser<SheetExit> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), controller_(std::move(controller)), close_(std::move(close)) {
  set_name("NpsSheet");
  content_.set_margin_top(22);
  auto* body = Gtk::manage(new SheetScrollBody({&content_}));
  pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  // Stage and score changes arrive here. The guard covers a notification that comes while the
  // sheet is being destroyed.
  listening_ = controller_->addListener(alive_.handle().guard([this] { rebuild(); }));
  signal_map().connect([this] { rebuild(); });
  show_all();
}

// The controller is shared with openNpsSurvey() and outlives the sheet, so the listener must be
// taken off here.
NpsSheet::~NpsSheet() {
  listening_.cancel();
  alive_.invalidate();
}

// Null before a first score has brought up the follow-up block, and again once the thanks or the
// closed view has replaced the form.
LimitedTextField* NpsSheet::comment() {
  return form_ && form_->followUpBlock() ? &form_->followUpBlock()->comment() : nullptr;
}

// Chooses the content by stage. Thanks and gone are built once and then left as they are, while
// the form is refreshed on every notification.
void NpsSheet::rebuild() {
  if (!findAppLOf(*this)) return;
  const AppL& l10n = appLOf(*this);
  switch (controller_->stage()) {
    case NpsStage::thanks:
      if (content_.key() != "thanks") {
        // The switch is about to drop the form, so the pointer goes first and comment() cannot
        // return a field of it.
        form_ = nullptr;
        content_.show("thanks", Gtk::manage(new NpsThanksView(l10n, controller_->followUp(),
                                                              [this](std::optional<SheetExit> exit) { close_(exit); })));
      }
      return;
    case NpsStage::gone:
      if (content_.key() != "gone") {
        form_ = nullptr;
        content_.show("gone", Gtk::manage(new NpsClosedView(l10n, [this] { close_(std::nullopt); })));
      }
      return;
    default:
      // Opening, answering and sending share one form, so moving between them does not lose the
      // typed comment.
      if (!form_) {
        form_ = Gtk::manage(new NpsForm(*controller_, [this] { send(); }));
        content_.show("form", form_);
      }
      form_->refresh();
  }
}

void NpsSheet::send() {
  if (auto* top = get_toplevel(); top && top->get_is_toplevel()) {
    if (auto* window = dynamic_cast<Gtk::Window*>(top)) window->unset_focus();
  }
  auto* field = comment();
  // The text is taken before the submission starts, since the change of stage that follows can
  // replace the form holding the field. With no field an empty comment is sent.
  auto sending = controller_->submitNpsSurvey(field ? field->text() : std::string());
  auto alive = alive_.handle();
  sending.onComplete([this, alive](async::Future<bool> ended) {
    // The sheet can be closed while the sending runs; nothing of it may be touched before this
    // test.
    if (!alive) return;
    const bool done = ended.hasValue() && ended.value();
    if (done) {
      // Done is also true when the survey turns out to be gone, and only real thanks get the
      // confirming haptic.
      if (controller_->stage() == NpsStage::thanks) confirmHaptic();
      return;
    }
    // Reached for both a false result and a failed future. Where no toast host is found, the
    // haptic is the only sign.
    failureHaptic();
    if (auto toasts = maybeToastsOf(*this))
      showToast(*toasts, std::string(textsOf(*this).sendFailed), {.tone = QuToastTone::failure});
  });
}

// ---- openNpsSurvey ----

async::Future<void> openNpsSurvey(Gtk::Widget& context, state::ProviderContainer& container, int presetScore) {
  // The page can be destroyed during either co_await below, so it is held through a reference that
  // is asked again after each.
  const WidgetRef page(context);
  std::shared_ptr<SurveyApi> api;
  try {
    auto waiting = container.read(surveyServiceProvider.future());
    api = co_await waiting;
  } catch (...) {
    co_return;  // without the service there is no survey to show
  }
  if (!page.get()) co_return;
  auto sheet = NpsSheetController::create(api, presetScore);
  // With a preset score the controller already starts out answering, so there is no opening stage
  // to run.
  if (presetScore == 0) sheet->startNpsSurvey().detach();
  // The lambda shares ownership of the controller, and this coroutine keeps its own share for the
  // steps after closing.
  auto showing = showAppSheet<SheetExit>(*page.get(), [sheet](ModalCloser<SheetExit> close) -> Gtk::Widget* {
    return Gtk::manage(new NpsSheet(sheet, std::move(close)));
  });
  const std::optional<SheetExit> exit = co_await showing;
  // Comes before the look at the page, so that the survey is completed in the background even if
  // the window is gone, and before the disposal, after which the controller reports nothing.
  const bool thank = sheet->finishNpsSurvey();
  auto* still = page.get();
  if (!still) {
    // The page went with its window (the application closing): its container may be going
    // too, so the offer is left as it stands and asked about at the next start.
    sheet->npsSheetDispose();
    co_return;
  }
  if (thank) {
    if (auto toasts = maybeToastsOf(*still))
      showToast(*toasts, std::string(textsOf(*still).thanksForRating), {.tone = QuToastTone::neutral});
  }
  auto offer = container.read(npsOfferProvider.notifier());
  // Only a sheet closed at the question, with no score chosen, counts as "not now" and is
  // dismissed. A score of 4, a survey that is gone, or a sheet closed while still opening just
  // withdraws the offer.
  if (sheet->score() != 0 || sheet->stage() != NpsStage::answering) {
    offer->withdrawNpsOffer();
  } else {
    offer->dismissNpsSurvey().detach();
  }
  // The score and the stage have been read by now, so the controller can be let go before an exit
  // leads to another screen.
  sheet->npsSheetDispose();
  // Empty when the sheet was closed without choosing an exit, as with Done.
  if (exit) {
    if (auto exits = container.read(npsSurveyExitsProvider)) exits(*exit);
  }
}

}  // namespace qv
