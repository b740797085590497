/*
 * Shows the knowledge base as a small navigator whose whole state is a path of steps. Each move
 * goes through navigate, which stores the new path, rebuilds the header and breadcrumbs, and
 * subscribes to the provider of the last step. That subscription then draws the page body on each
 * value: a skeleton, an error, an empty notice, section rows or a node's article and children. Row
 * taps extend the path and the back button and crumbs shorten it. The body animates its height as
 * pages change, and the sheet caps its own height to a share of the window.
 */
#include "features/support/kb/knowledge_base_sheet.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "features/support/kb/kb_texts.h"
#include "features/support/views/support_widgets.h"
#include "platform/anim/curve.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/linkified_text.h"
#include "ui/kit/motion.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/status_views.h"
#include "ui/kit/animated_controls.h"
#include "platform/text/text.h"

namespace qv {

namespace {

constexpr int kSkeletonRows = 4;
constexpr double kSkeletonRowHeight = 52;

const KnowledgeBaseTexts& textsOf(const AppL& l10n) { return knowledgeBaseTexts.pick(l10n); }

// An exception_ptr can't be inspected directly, so the error is thrown again to test its type. The
// pointer must not be null; the one caller checks hasError first.
bool isNetworkFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiNetworkException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A small rounded tile with an icon, as rows and the root header show them.
Gtk::Widget* iconTile(const std::string& icon, double size) {
  auto* tile = Gtk::manage(new TintedSurface({.fill = &AppPalette::surfaceHigh, .radius = 9}));
  tile->setInsets(7, 7);
  tile->add(*Gtk::manage(new IconGlyph(icon, size, &AppPalette::textSecondary)));
  tile->set_valign(Gtk::ALIGN_CENTER);
  return tile;
}

Gtk::Widget* divider() {
  auto* line = Gtk::manage(new TintedSurface({.fill = &AppPalette::border, .radius = 0}));
  line->set_size_request(-1, 1);
  return line;
}

}  // namespace

// ---- KbBodyScroll ----

KbBodyScroll::KbBodyScroll() : tween_(*this, {.duration = kKbBodyResize}) {
  // No horizontal scrolling means the content is laid out at the view's width and has to wrap. Its
  // height is asked for through the overrides below.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_valign(Gtk::ALIGN_START);
  // Each animation step asks for a new layout, which measures again and picks up the next
  // shownHeight.
  tween_.signalValueChanged().connect([this] { queue_resize(); });
}

// A negative to_ means nothing has been measured yet. Adding 0.5 rounds to the nearest pixel:
// going from 100 to 301 with an eased t of 0.5 gives 200.5, shown as 201. The same formula serves
// shrinking.
int KbBodyScroll::shownHeight() const {
  if (to_ < 0) return 0;
  if (!tween_.isAnimating()) return to_;
  const double t = anim::curves::easeOutCubic.transform(tween_.value());
  return static_cast<int>(from_ + (to_ - from_) * t + 0.5);
}

int KbBodyScroll::contentHeight(int width) const {
  const Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return 0;
  int minimum = 0, natural = 0;
  // Wrapped text has no fixed height without a width, so the plain request is used only until a
  // width is known.
  if (width > 0) {
    child->get_preferred_height_for_width(width, minimum, natural);
  } else {
    child->get_preferred_height(minimum, natural);
  }
  return natural;
}

// Starts the move to a new height from inside a measurement, which is why the tween and its ends
// are mutable. The early return matters: the tween's own steps cause measurements, and without it
// each of them would restart the animation.
void KbBodyScroll::follow(int target) const {
  if (target == to_) return;
  const bool first = to_ < 0;
  // shownHeight reads to_, so it must be taken before to_ changes. A move that is interrupted thus
  // continues from the height now on screen. The first target has no earlier height and is taken
  // at once.
  from_ = first ? target : shownHeight();
  to_ = target;
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kKbBodyResize));
  if (first || duration.count() == 0) {
    tween_.setValue(1.0);
    return;
  }
  tween_.setDuration(duration);
  tween_.forward(0.0);
}

void KbBodyScroll::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // This request carries no width, so the last allocated one stands in, to measure the same
  // wrapping as the request with a width. It is 0 before the first allocation.
  follow(contentHeight(width_));
  minimum = 0;
  natural = shownHeight();
}

void KbBodyScroll::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  follow(contentHeight(width));
  // A zero minimum lets the parent give the view less than its content needs; the rest is reached
  // by scrolling.
  minimum = 0;
  natural = shownHeight();
}

void KbBodyScroll::on_size_allocate(Gtk::Allocation& allocation) {
  width_ = allocation.get_width();
  Gtk::ScrolledWindow::on_size_allocate(allocation);
}

// ---- KbContentCard ----

KbContentCard::KbContentCard(const std::string& title, const std::string& text, const std::vector<KbLink>& links)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  auto* surface = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border}));
  surface->setInsets(16, 14);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  auto* heading = Gtk::manage(new PaletteLabel(title, {.size = 15, .weight = 600}));
  heading->set_xalign(0);
  heading->set_line_wrap(true);
  // Breaks inside a word when it has to, so one long word can't force the card wider than the
  // sheet.
  heading->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  column->pack_start(*heading, Gtk::PACK_SHRINK);
  text_ = Gtk::manage(new LinkifiedText(text, {.size = 13.5, .lineHeight = 1.5}));
  column->pack_start(*text_, Gtk::PACK_SHRINK);
  // Without links no row is added, as an empty one would still take the column's spacing of 10.
  if (!links.empty()) {
    auto* row = Gtk::manage(new WrapRow(8, 8));
    for (const auto& link : links) {
      auto* chip = KbLinkChip::create(*this, link);
      links_.push_back(chip);
      row->add(*chip);
    }
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  surface->add(*column);
  pack_start(*surface, Gtk::PACK_SHRINK);
  show_all();
}

// ---- KnowledgeBaseSheet ----

KnowledgeBaseSheet::KnowledgeBaseSheet(state::ProviderContainer& container, const AppL& texts,
                                       KnowledgeBaseSheetCalls calls, double maxShare)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      l10n_(texts),
      calls_(std::move(calls)),
      maxShare_(maxShare),
      lang_(kbLanguageCode(appLanguageOf(texts))) {
  header_.set_margin_start(16);
  header_.set_margin_end(12);
  header_.set_margin_top(14);
  header_.set_margin_bottom(12);
  pack_start(header_, Gtk::PACK_SHRINK);

  crumbScroll_ = Gtk::manage(new Gtk::ScrolledWindow());
  // The external policy keeps the row scrollable without a scrollbar, so a long path doesn't widen
  // the sheet.
  crumbScroll_->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
  // Shown only below the root, whatever shows the sheet's content.
  crumbScroll_->set_no_show_all(true);
  crumbScroll_->add(crumbRow_);
  crumbScroll_->set_margin_start(16);
  crumbScroll_->set_margin_end(16);
  crumbScroll_->set_margin_bottom(10);
  // The row starts at its end, so the current page's crumb is the one in sight.
  crumbScroll_->get_hadjustment()->signal_changed().connect([this] {
    auto adjustment = crumbScroll_->get_hadjustment();
    // For a row 500 wide in a view of 300 this gives 200, the furthest position. The signal tells
    // of changed bounds, not of a changed value, so setting the value here doesn't call the
    // handler again.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  });
  pack_start(*crumbScroll_, Gtk::PACK_SHRINK);
  pack_start(*divider(), Gtk::PACK_SHRINK);

  column_.set_margin_start(16);
  column_.set_margin_end(16);
  column_.set_margin_top(14);
  column_.set_margin_bottom(20);
  body_.add(column_);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // Comes last because it fills the header, the crumbs and the column, and may draw the first page
  // before it returns.
  navigate({});
}

KnowledgeBaseSheet::~KnowledgeBaseSheet() = default;

// The text and buttons are asked of the live view each time, not stored, and error_ is null
// whenever no error is on the page.
std::string KnowledgeBaseSheet::errorText() const { return error_ ? error_->message() : std::string(); }
Gtk::Button* KnowledgeBaseSheet::retryButton() const { return error_ ? error_->retryButton() : nullptr; }
Gtk::Button* KnowledgeBaseSheet::checkConnectionButton() const {
  return error_ ? error_->checkConnectionButton() : nullptr;
}

// Limits a height to the window's share. In a window 801 high with a share of 0.85 the cap is 680,
// so 900 becomes 680 and 400 stays. Outside a window, or while the cap still works out at 0, the
// height is left as it is.
int KnowledgeBaseSheet::capHeight(int natural) const {
  const auto* top = get_toplevel();
  if (!top || !top->get_is_toplevel()) return natural;
  const int cap = static_cast<int>(top->get_allocated_height() * maxShare_);
  return cap > 0 ? std::min(natural, cap) : natural;
}

void KnowledgeBaseSheet::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  natural = capHeight(natural);
  // GTK needs the minimum to be no larger than the natural height, so the cap has to lower both.
  minimum = std::min(minimum, natural);
}

void KnowledgeBaseSheet::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  natural = capHeight(natural);
  minimum = std::min(minimum, natural);
}

// Runs fn once the coming frame is done. A tick comes before that frame's layout, so it only
// queues an idle call, which runs later; returning false removes the tick. An unmapped sheet can't
// count on frames and goes straight to idle. The guard is there because the call may come due
// after the sheet is gone.
void KnowledgeBaseSheet::afterFrame(std::function<void()> fn) {
  auto guarded = alive_.handle().guard(std::move(fn));
  if (!get_mapped()) {
    Glib::signal_idle().connect_once(guarded);
    return;
  }
  add_tick_callback([guarded](const Glib::RefPtr<Gdk::FrameClock>&) {
    Glib::signal_idle().connect_once(guarded);
    return false;
  });
}

// The path must be stored first, as all three steps after it read path_. A pending retry belongs
// to the page being left, so its flag is dropped.
void KnowledgeBaseSheet::navigate(std::vector<KbEntry> path) {
  path_ = std::move(path);
  retrying_ = false;
  buildHeader();
  buildCrumbs();
  watchPage();
  // The scroll position is reset after the frame, when the new page has been laid out and the
  // adjustment has its bounds.
  afterFrame([this] { body_.get_vadjustment()->set_value(0); });
}

void KnowledgeBaseSheet::buildHeader() {
  for (auto* child : header_.get_children()) delete child;
  const auto& t = textsOf(l10n_);
  // The old button has just been deleted with the header's children, and at the root no new one
  // takes its place.
  back_ = nullptr;
  auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  title_ = Gtk::manage(new PaletteLabel(std::string(t.title), {.size = 17, .weight = 700}));
  title_->set_xalign(0);
  titles->pack_start(*title_, Gtk::PACK_SHRINK);
  titles->set_valign(Gtk::ALIGN_CENTER);
  if (path_.empty()) {
    header_.pack_start(*iconTile("auto_awesome", 18), Gtk::PACK_SHRINK);
    auto* subtitle = Gtk::manage(new PaletteLabel(std::string(t.subtitle), {.size = 12.5, .colour = &AppPalette::textMuted}));
    subtitle->set_xalign(0);
    titles->pack_start(*subtitle, Gtk::PACK_SHRINK);
  } else {
    back_ = Gtk::manage(new RoundIconButton("chevron_left", std::string(t.back), [this] {
      if (path_.empty()) return;
      // Works on a copy, because navigate replaces path_ as a whole.
      auto shorter = path_;
      shorter.pop_back();
      navigate(std::move(shorter));
    }));
    header_.pack_start(*back_, Gtk::PACK_SHRINK);
  }
  header_.pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  close_ = Gtk::manage(new RoundIconButton("close", std::string(t.close), [this] {
    if (calls_.close) calls_.close();
  }));
  close_->set_valign(Gtk::ALIGN_CENTER);
  header_.pack_end(*close_, Gtk::PACK_SHRINK);
  header_.show_all();
}

void KnowledgeBaseSheet::buildCrumbs() {
  for (auto* child : crumbRow_.get_children()) delete child;
  crumbs_.clear();
  // Hiding the scroller, not just emptying it, also removes its bottom margin at the root.
  crumbScroll_->set_visible(!path_.empty());
  if (path_.empty()) return;
  // The scroller is marked no-show-all, so the constructor's show_all passed it by and this row
  // has to be shown here.
  crumbRow_.show();
  const auto crumb = [this](const std::string& title, bool current, std::function<void()> tap) {
    SupportChip::Look look{.text = current ? PaletteColour(&AppPalette::textSecondary) : PaletteColour(&AppPalette::textMuted),
                           .radius = 8,
                           .textSize = 12.5,
                           .weight = current ? 600 : 400,
                           .paddingX = 4,
                           .paddingY = 4};
    // The current page's crumb gets no tap, so navigating to the page already shown can't reload
    // it.
    auto* chip = Gtk::manage(new SupportChip(std::nullopt, title, look, current ? nullptr : std::move(tap)));
    chip->label().set_ellipsize(Pango::ELLIPSIZE_END);
    chip->label().set_max_width_chars(24);
    chip->label().set_single_line_mode(true);
    chip->setReacts(!current);
    crumbs_.push_back(chip);
    crumbRow_.pack_start(*chip, Gtk::PACK_SHRINK);
  };
  crumb(std::string(textsOf(l10n_).title), false, [this] { navigate({}); });
  for (std::size_t i = 0; i < path_.size(); ++i) {
    crumbRow_.pack_start(*Gtk::manage(new IconGlyph("chevron_right", 14, &AppPalette::textFaint)), Gtk::PACK_SHRINK);
    crumb(path_[i].title, i + 1 == path_.size(), [this, i] {
      // Keeps the steps up to and including the tapped one. With the path A, B, C a tap on B has i
      // = 1 and copies the first two, giving A, B.
      navigate(std::vector<KbEntry>(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(i) + 1));
    });
  }
  crumbRow_.show_all();
}

void KnowledgeBaseSheet::watchPage() {
  // Lets go of the old page before the new one is watched, so a late value for the old page can't
  // be drawn under the new header.
  pageWatch_ = {};
  if (path_.empty()) {
    pageWatch_ = container_.listen(
        kbCategoriesProvider,
        [this](const state::AsyncValue<std::vector<SupportCategory>>& value) { showSections(value); },
        {.fireImmediately = true});
    return;
  }
  const KbNavKey key = kbNavKeyFor(path_.back(), lang_);
  pageWatch_ = container_.listen(
      kbNavProvider(key), [this](const state::AsyncValue<KbNavResponse>& value) { showNode(value); },
      {.fireImmediately = true});
}

// The lists and pointers refer to widgets inside column_, so they are reset together with the
// deletion. page_ keeps its old value until the caller sets it.
void KnowledgeBaseSheet::clearPage() {
  for (auto* child : column_.get_children()) delete child;
  rows_.clear();
  rowTitles_.clear();
  rowDescriptions_.clear();
  rowIcons_.clear();
  card_ = nullptr;
  messageSupport_ = nullptr;
  error_ = nullptr;
}

// Decides whether there is data to draw. Data without an error returns false even while loading,
// so a reload keeps the page in view. After a tap on retry, an error still carried by the loading
// value shows as a skeleton; once loading ends the flag falls, and a new error shows the error
// view again.
template <class T>
bool KnowledgeBaseSheet::showLoadState(const state::AsyncValue<T>& value, std::function<void()> invalidate) {
  if (!value.isLoading()) retrying_ = false;
  if (value.hasValue() && !value.hasError()) return false;
  clearPage();
  if (value.hasError() && !retrying_) {
    page_ = Page::error;
    const auto& t = textsOf(l10n_);
    ErrorRetryView::Options options{.retry = [this, invalidate] {
                                      retrying_ = true;
                                      invalidate();
                                    }};
    // A network failure gets no message from here, which leaves its wording to the error view.
    if (!isNetworkFailure(value.error())) options.message = std::string(t.loadFailed);
    error_ = Gtk::manage(new ErrorRetryView(value.error(), std::move(options)));
    column_.pack_start(*error_, Gtk::PACK_SHRINK);
  } else {
    page_ = Page::skeleton;
    // Four boxes of 52 with the column's spacing of 8 between them make a placeholder 232 high.
    for (int i = 0; i < kSkeletonRows; ++i)
      column_.pack_start(*Gtk::manage(new SkeletonBox(-1, kSkeletonRowHeight, 12)), Gtk::PACK_SHRINK);
  }
  column_.show_all();
  return true;
}

// Appends one card and one entry to each of the four row lists, so the same index means the same
// row in all of them. A missing or empty description adds no label but still adds an empty string,
// which keeps the lists aligned.
Gtk::Button* KnowledgeBaseSheet::addRow(const std::string& icon, const std::string& title,
                                        const std::optional<std::string>& description, const std::string& trailing,
                                        std::function<void()> tap) {
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  content->pack_start(*iconTile(icon, 18), Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* name = Gtk::manage(new PaletteLabel(title, {.size = 14, .weight = 600}));
  name->set_xalign(0);
  name->set_line_wrap(true);
  name->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  if (description && !description->empty()) {
    auto* line = Gtk::manage(new PaletteLabel(*description, {.size = 12.5, .colour = &AppPalette::textMuted}));
    line->set_xalign(0);
    line->set_line_wrap(true);
    texts->pack_start(*line, Gtk::PACK_SHRINK);
  }
  content->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* end = Gtk::manage(new IconGlyph(trailing, 18, &AppPalette::textMuted));
  end->set_valign(Gtk::ALIGN_CENTER);
  content->pack_end(*end, Gtk::PACK_SHRINK);
  auto* card = Gtk::manage(new SurfaceCard(*content, {.insetH = 12, .insetV = 10, .tap = std::move(tap), .radius = 14}));
  column_.pack_start(*card, Gtk::PACK_SHRINK);
  rows_.push_back(card->button());
  rowTitles_.push_back(title);
  rowDescriptions_.push_back(description.value_or(""));
  rowIcons_.push_back(icon);
  return card->button();
}

void KnowledgeBaseSheet::showSections(const state::AsyncValue<std::vector<SupportCategory>>& value) {
  if (showLoadState(value, [this] { container_.invalidate(kbCategoriesProvider); })) return;
  clearPage();
  const auto& sections = value.value();
  if (sections.empty()) {
    page_ = Page::empty;
    column_.pack_start(*Gtk::manage(new EmptyStateView("menu_book", std::string(textsOf(l10n_).noSections), {})),
                       Gtk::PACK_SHRINK);
  } else {
    page_ = Page::sections;
    for (const auto& section : sections) {
      // The name is copied because the tap handler needs it for the next page's crumb and title,
      // after this value may be gone.
      const std::string name = kbSectionName(section, lang_);
      addRow(kbIconFor(section.icon), name, kbSectionDescription(section, lang_), "chevron_right",
             [this, id = section.id, name] {
               auto longer = path_;
               longer.push_back(KbEntry::section(id, name));
               navigate(std::move(longer));
             });
    }
  }
  column_.show_all();
}

void KnowledgeBaseSheet::showNode(const state::AsyncValue<KbNavResponse>& value) {
  // Needs a path that isn't empty; watchPage subscribes this method only below the root. The key
  // is captured by value for the retry, which happens later.
  const KbNavKey key = kbNavKeyFor(path_.back(), lang_);
  if (showLoadState(value, [this, key] { container_.invalidate(kbNavProvider(key)); })) return;
  clearPage();
  page_ = Page::node;
  const auto& response = value.value();
  std::string articleText;
  // Text of only whitespace counts as no article, so there is no card, and the content's buttons
  // aren't shown either.
  if (response.content) articleText = std::string(text::trim(response.content->text));
  if (!articleText.empty()) {
    const auto links = response.content->rawButtons ? parseKbLinks(*response.content->rawButtons) : std::vector<KbLink>{};
    card_ = Gtk::manage(new KbContentCard(path_.back().title, articleText, links));
    column_.pack_start(*card_, Gtk::PACK_SHRINK);
    // The set lasts as long as the sheet, and insert reports true only for a new id, so coming
    // back to an article or reloading it doesn't report it twice. Testing node first leaves out a
    // section's own article, which has no node id.
    if (const auto* node = path_.back().asNode(); node && reported_.insert(node->id).second) {
      // The report waits for the frame, so the card can appear before the owner's callback does
      // its work. The id is copied, since path_ may have changed by then.
      afterFrame([this, id = node->id] {
        if (calls_.onNodeViewed) calls_.onNodeViewed(id);
      });
    }
  }
  for (const auto& child : response.children) {
    addRow(kbIconFor(child.icon), child.title, std::nullopt, child.hasChildren ? "chevron_right" : "article",
           [this, id = child.id, title = child.title] {
             auto longer = path_;
             longer.push_back(KbEntry::node(id, title));
             navigate(std::move(longer));
           });
  }
  const auto& t = textsOf(l10n_);
  // Three outcomes: neither children nor text shows the empty notice, text alone gets the support
  // footer, and a page with children gets no footer, as the user can still go deeper.
  if (response.children.empty() && articleText.empty()) {
    page_ = Page::empty;
    column_.pack_start(*Gtk::manage(new EmptyStateView("menu_book", std::string(t.emptySection), {})),
                       Gtk::PACK_SHRINK);
  } else if (response.children.empty()) {
    auto* footer = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border}));
    footer->setInsets(16, 12);
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* question = Gtk::manage(new PaletteLabel(std::string(t.didntHelp), {.size = 14, .weight = 600}));
    question->set_xalign(0);
    line->pack_start(*question, Gtk::PACK_EXPAND_WIDGET);
    messageSupport_ = Gtk::manage(new SupportChip(
        "chat_bubble_outline", std::string(t.messageSupport),
        {.fill = &AppPalette::textPrimary, .text = &AppPalette::background, .radius = 18, .weight = 600},
        [this] {
          if (calls_.onMessageSupport) calls_.onMessageSupport();
        }));
    line->pack_end(*messageSupport_, Gtk::PACK_SHRINK);
    footer->add(*line);
    column_.pack_start(*footer, Gtk::PACK_SHRINK);
  }
  column_.show_all();
}

}  // namespace qv
