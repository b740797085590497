/*
 * Shows the application log as a live list. The constructor fills the model from a snapshot,
 * builds the widgets and rows, and then subscribes to new entries, the VPN status and the sign-in
 * state. Each entry goes through the model, which decides which rows to drop or add, and
 * refreshState then redraws whatever depends on the counts and flags. Following the end takes two
 * steps: a jump waits for the next painted frame, and a pin then holds the list there while row
 * heights settle. Copy and share export the lines that pass the filter, while clearing empties the
 * rows only when the log's own marker arrives.
 */
#include "shell/log_viewer/tech_log_screen.h"

#include <glibmm/markup.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/stylecontext.h>

#include <stdexcept>

#include <fmt/format.h>

#include "platform/async/async.h"
#include "platform/async/when_all.h"
#include "shell/l10n/app_l.h"
#include "shell/log/log_files.h"
#include "shell/log_viewer/tech_log_links.h"
#include "ui/kit/fonts.h"
#include "ui/kit/haptics.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

// The screen's own warnings go to the same log it displays, so a failed share or clear appears as
// a row.
constexpr const char* kTag = "tech-log";

// Pango counts size in 1024ths of a point, so 18 points become 18432. The name is inserted
// unescaped and must hold no markup characters.
std::string iconMarkup(const char* name) {
  return fmt::format("<span font_family=\"{}\" size=\"{}\">{}</span>", kIconFontFamily, 18 * PANGO_SCALE, name);
}

}  // namespace

TechLogScreen::TechLogScreen(state::ProviderContainer& container, TechLogScreenLinks links)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      container_(container),
      links_(std::move(links)),
      model_(appLogLinesSnapshot()) {
  get_style_context()->add_class("qv-techlog");
  set_margin_start(16);
  set_margin_end(16);
  set_margin_top(12);
  set_margin_bottom(12);

  title_.get_style_context()->add_class("qv-techlog-title");
  title_.set_xalign(0);
  pack_start(title_, Gtk::PACK_SHRINK);

  dot_.set_text("●");
  status_.get_style_context()->add_class("qv-techlog-status");
  status_.set_xalign(0);
  status_.set_ellipsize(Pango::ELLIPSIZE_END);
  statusRow_.pack_start(dot_, Gtk::PACK_SHRINK);
  statusRow_.pack_start(status_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(statusRow_, Gtk::PACK_SHRINK);

  filterRow_.get_style_context()->add_class("qv-techlog-filter");
  filterRow_.get_style_context()->add_class("linked");
  // Buttons are stored in the order of techLogLevelFilters(); applyTexts and filterButton pair the
  // two lists by index.
  for (TechLogLevelFilter filter : techLogLevelFilters()) {
    auto button = std::make_unique<Gtk::RadioButton>(filterGroup_);
    button->set_mode(false);  // a segment, not a round indicator
    button->set_active(filter == model_.filter());
    // A switch toggles two buttons, the one released and the one pressed; only the pressed one
    // sets the filter. The raw pointer stays valid as the vector grows because each button has its
    // own allocation.
    button->signal_toggled().connect([this, filter, b = button.get()] {
      if (b->get_active()) setLevelFilter(filter);
    });
    filterRow_.pack_start(*button, Gtk::PACK_SHRINK);
    filterButtons_.push_back(std::move(button));
  }
  pack_start(filterRow_, Gtk::PACK_SHRINK);

  controls_.set_selection_mode(Gtk::SELECTION_NONE);
  controls_.set_homogeneous(false);
  controls_.set_column_spacing(2);
  controls_.set_row_spacing(2);
  controls_.set_max_children_per_line(5);
  buildControl(autoScroll_, "vertical_align_bottom");
  buildControl(copy_, "content_copy");
  buildControl(share_, "ios_share");
  buildControl(send_, "support_agent");
  buildControl(clear_, "delete_sweep");
  autoScroll_.button.signal_clicked().connect([this] { toggleAutoScroll(); });
  copy_.button.signal_clicked().connect([this] { copy(); });
  share_.button.signal_clicked().connect([this] { async::spawn(share()); });
  send_.button.signal_clicked().connect([this] { sendToSupport(); });
  // Shown only for a signed-in user; a parent's show_all must not bring it back.
  send_.button.get_parent()->set_no_show_all(true);
  // The slot's no-show-all flag also stops a parent's show_all from reaching the button and its
  // labels, so they are shown here; refreshState then only has to show or hide the slot.
  send_.button.show_all();
  clear_.button.signal_clicked().connect([this] { async::spawn(clear()); });
  pack_start(controls_, Gtk::PACK_SHRINK);

  rows_ = Gtk::ListStore::create(columns_);
  list_.set_model(rows_);
  list_.set_headers_visible(false);
  list_.set_enable_search(false);
  list_.get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
  // GTK parses this column as markup, which is why appendRow escapes the tooltip but not the
  // message.
  list_.set_tooltip_column(columns_.tooltip.index());
  cell_.property_family() = kMonoFontFamily;
  cell_.property_size_points() = 9.5;
  cell_.property_ellipsize() = Pango::ELLIPSIZE_END;
  cell_.property_ypad() = 1;
  column_.pack_start(cell_, true);
  column_.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column_.set_expand(true);
  // Rows are laid out when they are drawn, and coloured from the palette in effect then, so a
  // theme change needs no rebuild.
  column_.set_cell_data_func(cell_, [this](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
    const std::string markup =
        techLogRowMarkup(Glib::ustring((*it)[columns_.time]).raw(), Glib::ustring((*it)[columns_.level]).raw(),
                         Glib::ustring((*it)[columns_.message]).raw(), paletteOf(list_));
    cell_.property_markup() = markup;
  });
  list_.append_column(column_);
  // Fixed height mode requires every column to use fixed sizing, as set above, and gives all rows
  // one height, so a cell must not wrap.
  list_.set_fixed_height_mode(true);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_overlay_scrolling(true);
  scroller_.add(list_);
  scroller_.get_style_context()->add_class("qv-techlog-list");

  empty_.get_style_context()->add_class("qv-techlog-empty");
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  empty_.set_halign(Gtk::ALIGN_CENTER);
  empty_.set_valign(Gtk::ALIGN_CENTER);
  empty_.set_line_wrap(true);
  body_.add(scroller_, "list");
  body_.add(empty_, "empty");
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  rebuildRows();
  watchScrolling();

  auto alive = alive_.handle();
  entries_ = appLogEntries().listen([this, alive](const AppLogEntry& entry) {
    if (alive) onEntry(entry);
  });
  // With fireImmediately both callbacks run inside the constructor and call refreshState, so every
  // widget that method touches must exist by this point.
  statusWatch_ = container_.listen(
      techLogVpnStatusProvider,
      [this](const VpnStatus& status) {
        connected_ = techLogTunnelConnected(status);
        refreshState();
      },
      {.fireImmediately = true});
  signedInWatch_ = container_.listen(
      techLogSignedInProvider,
      [this](const bool& signedIn) {
        signedIn_ = signedIn;
        refreshState();
      },
      {.fireImmediately = true});
  applyTexts();
  show_all();
  // A Gtk::Stack switches only to a child that is itself visible, so the choice between list and
  // empty text has to be made again after show_all.
  refreshState();
}

// The after-paint handler holds a raw pointer to this screen and the frame clock can outlive it,
// so it must be disconnected here. Invalidating the token makes a share that is still waiting for
// its dialog stop without touching members.
TechLogScreen::~TechLogScreen() {
  alive_.invalidate();
  disconnectAfterPaint();
}

const AppL& TechLogScreen::texts() const {
  // Looked up on each call and never stored, so a scope that becomes reachable later is picked up.
  // The static fallback keeps the returned reference valid.
  if (const AppL* texts = findAppLOf(*this)) return *texts;
  // Not yet placed under the root's language scope: English until it is.
  static const auto english = appLEn();
  return *english;
}

// The flow box wraps each button in a child of its own; that wrapper is the slot the send button's
// get_parent() returns. The order of calls is the order on screen.
void TechLogScreen::buildControl(Control& control, const char* iconName) {
  control.button.get_style_context()->add_class("qv-techlog-control");
  control.button.set_relief(Gtk::RELIEF_NONE);
  control.icon.set_markup(iconMarkup(iconName));
  control.content.pack_start(control.icon, Gtk::PACK_SHRINK);
  control.content.pack_start(control.label, Gtk::PACK_SHRINK);
  control.button.add(control.content);
  controls_.add(control.button);
}

void TechLogScreen::applyTexts() {
  const AppL& t = texts();
  title_.set_text(t.techLogTitle());
  for (std::size_t i = 0; i < filterButtons_.size(); ++i) {
    const TechLogLevelFilter filter = techLogLevelFilters()[i];
    // Only "all" is translated; the level names stay the same in every language.
    filterButtons_[i]->set_label(filter == TechLogLevelFilter::all ? t.techLogFilterAll() : levelFilterName(filter));
  }
  copy_.label.set_text(t.techLogCopy());
  share_.label.set_text(t.techLogShare());
  send_.label.set_text(t.techLogSendToSupport());
  clear_.label.set_text(t.techLogClear());
  empty_.set_text(t.techLogEmpty());
  refreshState();
}

void TechLogScreen::on_realize() {
  Gtk::Box::on_realize();
  // The language scope is known once the screen sits in its window.
  applyTexts();
}

// Derives everything from the model and the two flags, so it can be called after any change and in
// any order. With three entries and none passing the filter, the status still counts 3 and clear
// stays enabled, while copy and share are disabled and the empty text shows.
void TechLogScreen::refreshState() {
  const AppL& t = texts();
  status_.set_text(techLogStatusText(t, connected_, model_.entries().size()));
  auto dotStyle = dot_.get_style_context();
  dotStyle->remove_class(connected_ ? "qv-text-muted" : "qv-success");
  dotStyle->add_class(connected_ ? "qv-success" : "qv-text-muted");

  const bool autoScroll = model_.autoScroll();
  autoScroll_.label.set_text(t.techLogAutoScroll(autoScroll));
  autoScroll_.icon.set_markup(iconMarkup(autoScroll ? "vertical_align_bottom" : "pause"));
  const bool haveVisible = !model_.visibleEmpty();
  copy_.button.set_sensitive(haveVisible);
  share_.button.set_sensitive(haveVisible);
  clear_.button.set_sensitive(!model_.entries().empty());
  // The flow box child, not only the button, so no empty slot is left behind.
  if (auto* slot = send_.button.get_parent()) {
    if (signedIn_) {
      slot->show();
    } else {
      slot->hide();
    }
  }
  body_.set_visible_child(haveVisible ? "list" : "empty");
}

bool TechLogScreen::showsEmptyState() const { return body_.get_visible_child_name() == "empty"; }

Gtk::RadioButton& TechLogScreen::filterButton(TechLogLevelFilter filter) {
  for (std::size_t i = 0; i < filterButtons_.size(); ++i) {
    if (techLogLevelFilters()[i] == filter) return *filterButtons_[i];
  }
  throw std::invalid_argument("no such filter");
}

std::vector<std::string> TechLogScreen::rowTexts() const {
  std::vector<std::string> out;
  for (const auto& row : rows_->children()) {
    // Levels are padded to seven characters, the length of "warning", so "error" is followed by
    // two padding spaces and the two separators.
    out.push_back(fmt::format("{}  {:<7}  {}", Glib::ustring(row[columns_.time]).raw(),
                              Glib::ustring(row[columns_.level]).raw(), Glib::ustring(row[columns_.message]).raw()));
  }
  return out;
}

// Does not look at the filter: callers pass only entries that the model counts as visible.
void TechLogScreen::appendRow(const AppLogEntry& entry) {
  auto row = *rows_->append();
  row[columns_.time] = techLogClockText(entry.time);
  row[columns_.level] = entry.level;
  const std::string message = techLogDisplayText(entry.message);
  row[columns_.message] = message;
  row[columns_.tooltip] = Glib::Markup::escape_text(message);
}

void TechLogScreen::rebuildRows() {
  // Detached while refilling so the view does not lay out every row as it is added.
  list_.unset_model();
  rows_->clear();
  for (const AppLogEntry* entry : model_.visible()) appendRow(*entry);
  list_.set_model(rows_);
}

void TechLogScreen::setLevelFilter(TechLogLevelFilter filter) {
  if (filter == model_.filter()) return;
  // The model must change before the button does. set_active emits toggled, which calls this
  // method again, and the check at the top then ends that second call.
  model_.setFilter(filter);
  if (!filterButton(filter).get_active()) filterButton(filter).set_active(true);
  rebuildRows();
  refreshState();
}

void TechLogScreen::toggleAutoScroll() {
  model_.setAutoScroll(!model_.autoScroll());
  // Switching off drops the pin, so later height changes leave the view still. Switching on does
  // not scroll; following resumes with the next entry that arrives while the list is near the end.
  if (!model_.autoScroll()) pinnedToEnd_ = false;
  refreshState();
}

void TechLogScreen::on_map() {
  Gtk::Box::on_map();
  // Opened with auto-scroll on, the newest lines are the ones in view.
  if (!everScrolled_ && model_.autoScroll()) scheduleScrollToEnd();
}

bool TechLogScreen::listAtEnd() const {
  if (!list_.get_realized()) return true;  // no scroll position yet
  auto adjustment = const_cast<Gtk::ScrolledWindow&>(scroller_).get_vadjustment();
  const double max = adjustment->get_upper() - adjustment->get_page_size();
  // With an upper bound of 1000 and a page of 400 the end is 600, so 540 counts as at the end and
  // 500 does not. A list that fits its page has no positive maximum and always counts.
  return max <= 0 || adjustment->get_value() >= max - kFollowSlack;
}

void TechLogScreen::onEntry(const AppLogEntry& entry) {
  if (isClearMarker(entry)) {
    model_.apply(entry);
    rows_->clear();
    refreshState();
    return;
  }
  // Measured before the rows change, because the question is where the reader was when the entry
  // came.
  const bool atEnd = listAtEnd();
  const auto applied = model_.apply(entry);
  // The oldest rows are at the top, so rows the model has dropped are erased from the front,
  // keeping the store in step with model_.visible().
  for (std::size_t i = 0; i < applied.droppedVisible && !rows_->children().empty(); ++i) {
    rows_->erase(rows_->children().begin());
  }
  if (applied.appendedVisible) appendRow(entry);
  refreshState();
  if (model_.autoScroll() && atEnd) scheduleScrollToEnd();
}

void TechLogScreen::scheduleScrollToEnd() {
  // A burst shares one jump: thirty entries before the next frame connect a single handler.
  if (scrollScheduled_) return;
  auto clock = list_.get_frame_clock();
  if (!clock) return;  // not on screen: nothing to follow
  scrollScheduled_ = true;
  // After the frame's layout, when the list's height already counts the new rows.
  afterPaintClock_ = clock;
  afterPaintHandler_ = g_signal_connect(clock->gobj(), "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
    static_cast<TechLogScreen*>(self)->onAfterPaint();
  }), this);
  // after-paint comes only with a frame, so one is requested in case nothing else would draw.
  list_.queue_draw();
}

void TechLogScreen::onAfterPaint() {
  // The clock emits after-paint for every frame, so the handler is removed first to make it run
  // once.
  disconnectAfterPaint();
  scrollScheduled_ = false;
  jumpToEnd();
}

void TechLogScreen::disconnectAfterPaint() {
  if (afterPaintClock_ && afterPaintHandler_ != 0 &&
      g_signal_handler_is_connected(afterPaintClock_->gobj(), afterPaintHandler_))
    g_signal_handler_disconnect(afterPaintClock_->gobj(), afterPaintHandler_);
  afterPaintHandler_ = 0;
  afterPaintClock_.reset();
}

void TechLogScreen::jumpToEnd() {
  everScrolled_ = true;
  pinnedToEnd_ = true;
  moveToEnd();
}

void TechLogScreen::moveToEnd() {
  auto adjustment = scroller_.get_vadjustment();
  // set_value reports the change before it returns; the flag keeps the handler in watchScrolling
  // from taking this move for the user's.
  movingToEnd_ = true;
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  movingToEnd_ = false;
}

void TechLogScreen::watchScrolling() {
  auto adjustment = scroller_.get_vadjustment();
  // The view measures rows after the frame that showed them, so the end may move a little
  // after a jump; a list that jumped there stays there until the user scrolls away.
  adjustment->signal_changed().connect([this] {
    if (pinnedToEnd_ && model_.autoScroll()) moveToEnd();
  });
  adjustment->signal_value_changed().connect([this] {
    if (movingToEnd_) return;
    auto a = scroller_.get_vadjustment();
    // Stricter than kFollowSlack: with the end at 600, only 599.5 or more pins the list, though at
    // 560 a new entry would still bring it down.
    pinnedToEnd_ = a->get_value() >= a->get_upper() - a->get_page_size() - 0.5;
  });
}

void TechLogScreen::copy() {
  if (model_.visibleEmpty()) return;
  const std::string text = techLogExportText(model_.visible());
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(text);
  tapHaptic();
  if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, texts().techLogCopied());
}

async::Future<void> TechLogScreen::share() {
  if (model_.visibleEmpty()) co_return;
  auto alive = alive_.handle();
  // The text is made now: lines that arrive while the dialog is open are not in it.
  const std::string text = techLogExportText(model_.visible());
  const std::string title = texts().techLogShare();
  // An empty link selects the desktop's chooser, so tests can supply an answer without a dialog.
  auto chooser = links_.chooseSavePath ? links_.chooseSavePath : TechLogSavePathChooser(chooseTechLogSavePath);
  auto choice = chooser(*this, title, techLogExportFileName(std::chrono::system_clock::now()));
  std::optional<std::filesystem::path> path;
  try {
    path = co_await choice;
  } catch (const std::exception& e) {
    appLogWrite(kTag, fmt::format("share: the file chooser failed: {}", e.what()), AppLogLevel::warning);
    co_return;
  }
  // The screen may be gone after the wait, and an empty path means the dialog was cancelled;
  // either way nothing is written.
  if (!alive || !path) co_return;
  try {
    writeTechLogExport(*path, text);
  } catch (const std::exception& e) {
    appLogWrite(kTag, fmt::format("share: could not write the log: {}", e.what()), AppLogLevel::warning);
  }
}

void TechLogScreen::sendToSupport() {
  // Checked here as well as by hiding the button, because the method is public.
  if (!signedIn_) return;
  // Set before navigating, so the label is already there when the support page opens.
  container_.read(techLogPendingSupportDiagnosticsProvider.notifier())->set(std::string(kTechLogSupportLabel));
  if (links_.navigate) {
    links_.navigate("/support");
  } else {
    appLogWrite(kTag, "send to support: no router is bound to the log viewer", AppLogLevel::warning);
  }
}

async::Future<void> TechLogScreen::clear() {
  // Both clears start before either is awaited, so a failure in one does not keep the other from
  // starting. The rows are left alone here; onEntry removes them when the marker comes.
  auto store = clearAppLogStore();
  auto records = clearRecordLog();
  auto both = async::whenAll(std::vector<async::Future<void>>{store, records});
  try {
    co_await both;
  } catch (const std::exception& e) {
    appLogWrite(kTag, fmt::format("clear failed: {}", e.what()), AppLogLevel::warning);
  }
}

Gtk::Widget* buildTechLogScreen(state::ProviderContainer& container, TechLogScreenLinks links) {
  // A managed widget is owned by the container it is added to, so the caller must place it in one.
  return Gtk::manage(new TechLogScreen(container, std::move(links)));
}

}  // namespace qv
