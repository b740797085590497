/*
 * Lets the user choose applications by process name from two tabs, the installed and the running
 * ones, both fed by one scan. followScan() stores a finished scan and shows the tabs; a change of
 * scan, category, query or switch then marks both tabs stale and redraws the one in view.
 * refreshTab() filters and orders that tab's list and passes it to the tab, which turns the items
 * into list entries or shows its empty text. Ticks go to the profile's notifier and come back as a
 * published category.
 */
#include "features/routing/picker/process_picker_screen.h"

#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>

#include <algorithm>
#include <chrono>

#include "features/routing/picker/app_icon_view.h"
#include "features/routing/picker/app_picker_edits.h"
#include "features/routing/picker/app_picker_widgets.h"
#include "features/routing/picker/picker_texts.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/scan/app_scan.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/motion.h"
#include "ui/kit/spinner.h"

namespace qv {

namespace {

constexpr std::chrono::milliseconds kTabChange{300};
// These numbers follow the order of the names given to the scaffold in build(), and they index
// stale_ as well.
constexpr int kInstalledTab = 0;
constexpr int kRunningTab = 1;

// For "/usr/bin/a" and "/opt/a" with " · " this gives "/usr/bin/a · /opt/a"; no parts give an
// empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// A row's subtitle and tooltip, as the picker words them.
AppPickerRowContent rowContent(const PickerTexts& texts, const ScannedApp& app) {
  // Leaves `ticked` and `onChanged` to rowWidget(), which knows the item and the callback.
  AppPickerRowContent content;
  content.title = app.displayName;
  // A row that cannot be chosen gives its reason in place of its paths: a start through a script
  // is named first, otherwise the interpreter.
  if (!app.selectable()) {
    content.subtitle = app.viaScript ? std::string(texts.startsThroughScript)
                                     : runsViaText(texts, app.interpreter.value_or(""));
    return content;
  }
  const std::string where = app.executablePaths.empty() ? app.processName : joined(app.executablePaths, " · ");
  const std::string lines = app.executablePaths.empty() ? app.processName : joined(app.executablePaths, "\n");
  // The warning comes before the path, as the single line is cut at its end. The tooltip is set
  // even for one path, because that path is the part likely to be cut off.
  if (isManagedRuntimeName(app.processName)) {
    content.subtitle = std::string(texts.managedRuntimeWarning) + " · " + where;
    content.tooltip = std::string(texts.managedRuntimeWarning) + "\n" + lines;
  } else {
    content.subtitle = where;
    // One path is already the whole subtitle. With two or more the tooltip lists them one to a
    // line.
    if (app.executablePaths.size() >= 2) content.tooltip = lines;
  }
  return content;
}

// Breaking inside a word as a last resort keeps one long word from forcing the label, and the
// window with it, to a greater width.
PaletteLabel* wrappedLabel(const std::string& text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(text, style));
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

}  // namespace

// ---- ProcessPickerTab ----

ProcessPickerTab::ProcessPickerTab(const PickerTexts& texts, bool running, std::shared_ptr<IconDecodeCache> icons,
                                   std::function<void()> addByName)
    : texts_(texts), running_(running), icons_(std::move(icons)), addByName_(std::move(addByName)) {
  // Both tabs are given the same icon cache, so they share the ownership of it.
  set_name(running ? "RunningTab" : "InstalledTab");
  list_ = Gtk::manage(new AppPickerList());
  list_->set_vexpand(true);
  add(*list_, "list");
  empty_.set_name("EmptyTab");
  empty_.set_margin_start(16);
  empty_.set_margin_end(16);
  add(empty_, "empty");
  show_all();
}

// Called by the list when a row comes into view, not while show() runs, so it reads the list and
// the callback from view_.
Gtk::Widget* ProcessPickerTab::rowWidget(const PickerItem& item) {
  const ScannedApp& app = (*view_.list)[item.row];
  auto content = rowContent(texts_, app);
  content.ticked = item.ticked;
  if (app.selectable()) {
    // The application and the callback are copied into the row, so a click does not look anything
    // up in view_. Without onChanged the row gets no checkbox.
    content.onChanged = [toggle = view_.toggle, app](bool ticked) { toggle(app, ticked); };
  }
  auto* icon = Gtk::manage(new AppIconView(app.iconPath, icons_, !app.selectable()));
  return Gtk::manage(new AppPickerRow(*icon, std::move(content)));
}

// Notes, headers and the footer do not count as content: without a single row the tab shows its
// empty text, with the footer still offering to add a name by hand. view_ is stored first because
// the heights below and the row builders read from it.
void ProcessPickerTab::show(View view) {
  view_ = std::move(view);
  const bool anyRow = std::any_of(view_.items.begin(), view_.items.end(),
                                  [](const PickerItem& item) { return item.kind == PickerItem::Kind::row; });
  if (!anyRow) {
    // The empty page is made anew each time, so its old children have to go first.
    for (auto* child : empty_.get_children()) empty_.remove(*child);
    if (running_) {
      auto* note = Gtk::manage(new NoticeBanner(std::string(texts_.runningNote)));
      note->set_margin_top(4);
      empty_.pack_start(*note, Gtk::PACK_SHRINK);
    }
    auto* text = wrappedLabel(std::string(running_ ? texts_.noRunningApps : texts_.nothingFound),
                              {.size = 14, .lineHeight = 1.4, .colour = &AppPalette::textSecondary});
    text->set_name("EmptyTabText");
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_valign(Gtk::ALIGN_CENTER);
    empty_.pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    empty_.pack_start(*addByNameFooter(texts_, addByName_), Gtk::PACK_SHRINK);
    empty_.show_all();
    // The old entries refer to rows of the view just replaced, so they are dropped although the
    // list is hidden.
    list_->setEntries({});
    set_visible_child(empty_);
    return;
  }
  std::vector<AppPickerList::Entry> entries;
  entries.reserve(view_.items.size());
  for (const auto& item : view_.items) {
    using Kind = PickerItem::Kind;
    switch (item.kind) {
      case Kind::tabNote:
      case Kind::scriptsNote: {
        // Copied into a string for the builder, which runs later. A note wraps to the width it
        // gets, so its height is measured and not fixed.
        const std::string text(item.kind == Kind::tabNote ? texts_.runningNote : texts_.scriptsNote);
        entries.push_back({WindowedList::kMeasured, [text] {
                             auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
                             auto* note = Gtk::manage(new NoticeBanner(text));
                             note->set_margin_start(16);
                             note->set_margin_end(16);
                             note->set_margin_top(6);
                             note->set_margin_bottom(6);
                             box->pack_start(*note, Gtk::PACK_SHRINK);
                             return static_cast<Gtk::Widget*>(box);
                           }});
        break;
      }
      case Kind::selectedHeader:
      case Kind::otherHeader: {
        const std::string text = item.kind == Kind::selectedHeader
                                     ? std::string(texts_.selectedHeader) + std::to_string(item.count)
                                     : std::string(texts_.otherApps);
        entries.push_back({PickerSectionHeader::kHeight, [text] {
                             return static_cast<Gtk::Widget*>(Gtk::manage(new PickerSectionHeader(text)));
                           }});
        break;
      }
      case Kind::row: {
        // Must agree with AppPickerRow, which gives two subtitle lines to a row without a
        // checkbox: 84 for these, 64 for the others.
        const bool tall = !(*view_.list)[item.row].selectable();
        entries.push_back({tall ? AppPickerRow::kTallHeight : AppPickerRow::kHeight,
                           [this, item] { return rowWidget(item); }});
        break;
      }
      case Kind::footer:
        entries.push_back({kFooterHeight, [this] { return addByNameFooter(texts_, addByName_); }});
        break;
    }
  }
  list_->setEntries(std::move(entries));
  set_visible_child(*list_);
}

bool ProcessPickerTab::showsEmptyText() const { return get_visible_child_name() == "empty"; }

// ---- ProcessPickerScreen ----

ProcessPickerScreen::ProcessPickerScreen(state::ProviderContainer& container, std::string categoryId,
                                         PickerNavigation navigation)
    : AppPickerScreenBase(container, std::move(categoryId), std::move(navigation), "ProcessPickerScreen"),
      icons_(std::make_shared<IconDecodeCache>()) {}

// The watches end first, since their callbacks use the stacks, the tabs and the search keys.
ProcessPickerScreen::~ProcessPickerScreen() {
  stopFollowing();
  scanWatch_ = {};
}

// The present state may arrive within listen(), and followScan() then needs texts_ and the body
// stack, so build() has to come first.
void ProcessPickerScreen::watchList() {
  scanWatch_ = container_.listen(
      linuxAppScanProvider, [this](const state::AsyncValue<AppScanResult>& scan) { followScan(scan); },
      {.fireImmediately = true});
}

void ProcessPickerScreen::build() {
  texts_ = &pickerTexts.pick(appLOf(*this));
  const auto& t = *texts_;
  scaffold_ = Gtk::manage(new AppPickerScaffold(
      t, navigation_,
      {.searchHint = std::string(t.searchProcess),
       .tabs = {std::string(t.installed), std::string(t.running)},
       .onTab = [this](int index) { selectTab(index); },
       .onQuery = [this](const std::string& query) {
         query_ = query;
         refreshTabs();
       },
       .onShowSystem = [this](bool on) {
         showSystem_ = on;
         refreshTabs();
       },
       .onClear = [this] {
         // The current applications are passed along so that the undo can bring them back.
         if (category_ && !category_->apps.empty()) clearAppsWithUndo(*this, notifier(), categoryId_, category_->apps);
       }}));

  auto* spinner = Gtk::manage(new Spinner(28, 3));
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  loading_.pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  bodyStack_.add(loading_, "loading");
  bodyStack_.add(failed_, "failed");
  // Each tab keeps a copy of this callback. The prompt gets a handle of alive_ because it can
  // outlast the screen.
  const auto addByName = [this] {
    lastPrompt_ = promptAddAppByProcessName(*this, alive_.handle(), notifier(), categoryId_);
  };
  installed_ = Gtk::manage(new ProcessPickerTab(t, false, icons_, addByName));
  running_ = Gtk::manage(new ProcessPickerTab(t, true, icons_, addByName));
  tabs_.add(*installed_, "installed");
  tabs_.add(*running_, "running");
  tabs_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  bodyStack_.add(tabs_, "tabs");
  bodyStack_.set_vexpand(true);
  scaffold_->body().pack_start(bodyStack_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // Has to follow show_all(): a Gtk::Stack does not switch to a hidden child.
  setBody(Body::loading);
}

// The tab is brought up to date before it slides in, and refreshTab() returns at once if nothing
// has changed since. The duration is set before the child is switched, because the switch starts
// the slide.
void ProcessPickerScreen::selectTab(int index) {
  tab_ = index;
  refreshTab(index);
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kTabChange));
  tabs_.set_transition_duration(static_cast<unsigned>(duration.count()));
  tabs_.set_visible_child(index == kRunningTab ? static_cast<Gtk::Widget&>(*running_) : *installed_);
}

// Keeps body_ and the child on view in step, so the body is changed only through here.
void ProcessPickerScreen::setBody(Body body) {
  body_ = body;
  bodyStack_.set_visible_child(body == Body::failed ? "failed" : body == Body::tabs ? "tabs" : "loading");
}

void ProcessPickerScreen::categoryChanged() { refreshTabs(); }

// A value without an error replaces the scan, and an error shows the failure view even if an older
// value comes with it. Anything else means the scan is still under way.
void ProcessPickerScreen::followScan(const state::AsyncValue<AppScanResult>& scan) {
  if (const auto* value = scan.valueOrNull(); value && !scan.hasError()) {
    scan_ = *value;
    // A new list: its search keys are made again.
    installedKeys_ = {};
    runningKeys_ = {};
    setBody(Body::tabs);
    refreshTabs();
    return;
  }
  if (scan.hasError()) {
    for (auto* child : failed_.get_children()) failed_.remove(*child);
    // Retry only invalidates the provider. The watch stays in place, so the new scan's states
    // arrive here like the first ones.
    error_ = Gtk::manage(new AppListLoadError(*texts_, scan.error(), [this] { container_.invalidate(linuxAppScanProvider); }));
    failed_.pack_start(*error_, Gtk::PACK_EXPAND_WIDGET);
    failed_.show_all();
    setBody(Body::failed);
    return;
  }
  // The spinner is for a screen that has had no scan yet; during a later scan the body stays as it
  // is.
  if (!scan_) setBody(Body::loading);
}

void ProcessPickerScreen::refreshTabs() {
  // The tab in view follows at once; the other when it is chosen.
  stale_ = {true, true};
  refreshTab(tab_);
}

// Returning early leaves the tab stale, so the work is not lost: if the scan comes before the
// category, categoryChanged() leads back here and fills the tab.
void ProcessPickerScreen::refreshTab(int index) {
  if (!scan_ || !category_ || !installed_ || !stale_[static_cast<std::size_t>(index)]) return;
  stale_[static_cast<std::size_t>(index)] = false;
  const auto toggle = [this](const ScannedApp& app, bool ticked) {
    // Its failure is logged; the rows show what the profile publishes.
    auto save = toggleCategoryApp(*notifier(), categoryId_, app.processName, ticked);
    (void)save;
  };
  const bool running = index == kRunningTab;
  // A reference into scan_, not a copy, because the view given to the tab keeps the list's address
  // after this function returns.
  const auto& list = running ? scan_->running : scan_->installed;
  auto& keys = running ? runningKeys_ : installedKeys_;
  // The keys are cached per tab, so typing a query does not make them again. The switch and the
  // query narrow the list first, then the rows are ordered by the category's applications, and
  // pickerItems() turns them into what the tab shows.
  const auto filtered = filterScannedApps(list, keys.keysFor(list), showSystem_, query_);
  const auto ordered = orderProcessRows(list, filtered, category_->apps);
  (running ? running_ : installed_)->show({&list, pickerItems(list, ordered, running), toggle});
}

}  // namespace qv
