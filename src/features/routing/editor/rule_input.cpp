/*
 * Builds the widgets for editing a list of routing rules: a text field with an add button, an
 * issue line, optional prefix chips and the removable rows. Entered text goes through
 * addRuleEntry, which trims and checks it, then either shows an issue or hands the entry to
 * config_.onAdd. Adding and removing only call the config callbacks; the shown list changes when
 * setEntries brings a new one. Changing parts are cleared and rebuilt whole, so clicks that would
 * delete their own button wait for an idle callback.
 */
#include "features/routing/editor/rule_input.h"

#include <glibmm/main.h>

#include "features/routing/pieces/routing_pieces.h"
#include "platform/text/text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/fonts.h"

namespace qv {

namespace {

PaletteTextStyle monoEntryStyle() {
  return {.size = 13.5, .weight = 500, .colour = &AppPalette::textPrimary, .family = std::string(kMonoFontFamily)};
}

// Drops every whitespace character of a text.
std::string withoutWhitespace(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are kept untouched, so only
    // ASCII whitespace goes: "a b" becomes "ab", while a no-break space stays.
    if (static_cast<unsigned char>(c) >= 0x80 || !text::isWhiteSpace(static_cast<char32_t>(c))) out.push_back(c);
  }
  return out;
}

}  // namespace

void clearChildren(Gtk::Box& box) {
  // The loop walks the separate vector that get_children returns, so removing children does not
  // disturb it. Children are deleted here, so they must be heap widgets, and callers must reset
  // any pointers they keep to them.
  for (auto* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

RuleIconTile::RuleIconTile(std::string icon) : icon_(std::move(icon)) {
  set_name("RuleIconTile");
  setLook({.fill = &AppPalette::surfaceHigh, .radius = 6});
  set_size_request(30, 30);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // Reads the member, since the parameter has already been moved from.
  auto* glyph = Gtk::manage(new IconGlyph(icon_, 15, &AppPalette::textMuted));
  glyph->set_halign(Gtk::ALIGN_CENTER);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  add(*glyph);
  show_all();
}

// A null leading widget adds no leading column at all, so the content starts at the row's margin.
RuleRow::RuleRow(Gtk::Widget* leading, Gtk::Widget& content, std::string removeTooltip, std::function<void()> onRemove)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  set_name("RuleRow");
  set_margin_start(12);
  set_margin_end(6);
  set_margin_top(8);
  set_margin_bottom(8);
  if (leading != nullptr) {
    auto* box = Gtk::manage(new Gtk::Box());
    box->set_size_request(30, 30);
    box->pack_start(*leading, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*box, Gtk::PACK_SHRINK);
  }
  content.set_valign(Gtk::ALIGN_CENTER);
  pack_start(content, Gtk::PACK_EXPAND_WIDGET);
  remove_.get_style_context()->add_class("qv-text-button");
  remove_.set_tooltip_text(removeTooltip);
  remove_.set_valign(Gtk::ALIGN_CENTER);
  remove_.add(*Gtk::manage(new IconGlyph("close", 18, &AppPalette::textMuted)));
  // The row goes with the entry it removes: the removal runs once the click has ended.
  remove_.signal_clicked().connect([this, onRemove = std::move(onRemove)] {
    // The idle callback holds its own copy of onRemove, so it does not depend on the click
    // handler, which goes when the row is deleted.
    Glib::signal_idle().connect_once(alive_.handle().guard([onRemove] { onRemove(); }));
  });
  pack_end(remove_, Gtk::PACK_SHRINK);
  show_all();
}

RuleRowsCard::RuleRowsCard(const std::vector<Gtk::Widget*>& rows) : DividedCard(rows, 52) {
  set_name("RuleRowsCard");
}

// The arrow is picked once from open and a click does not flip it; the owner builds a new toggle
// for the new state. onToggle runs inside the click, so an owner that deletes the toggle in
// response must defer that.
ExpandToggle::ExpandToggle(std::string label, bool open, std::function<void()> onToggle)
    : label_(std::move(label), {.size = 13, .weight = 600, .colour = &AppPalette::textSecondary}), open_(open) {
  set_name("ExpandToggle");
  get_style_context()->add_class("qv-text-button");
  set_halign(Gtk::ALIGN_START);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  row_.pack_start(*Gtk::manage(new IconGlyph(open ? "expand_less" : "expand_more", 18, &AppPalette::textSecondary)),
                  Gtk::PACK_SHRINK);
  add(row_);
  signal_clicked().connect(std::move(onToggle));
  show_all();
}

PrefixChip::PrefixChip(std::string label, std::function<void()> onTap)
    : label_(std::move(label), {.size = 12.5, .weight = 500, .colour = &AppPalette::textPrimary,
                                .family = std::string(kMonoFontFamily)}) {
  set_name("PrefixChip");
  get_style_context()->add_class("qv-outlined-stadium");
  row_.pack_start(*Gtk::manage(new IconGlyph("add", 14, &AppPalette::textSecondary)), Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  add(row_);
  signal_clicked().connect(std::move(onTap));
  show_all();
}

DomainRuleEntry::DomainRuleEntry(const std::string& entry, const RuleInputTexts& texts)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), display_(ruleEntryDisplay(entry, texts)) {
  set_name("DomainRuleEntry");
  pack_start(*Gtk::manage(new RuleIconTile(display_.icon)), Gtk::PACK_SHRINK);
  auto* shown = Gtk::manage(new PaletteLabel(display_.text, monoEntryStyle()));
  shown->set_xalign(0);
  shown->set_ellipsize(Pango::ELLIPSIZE_END);
  // The text takes the spare width and ellipsizes at its end, which leaves an optional tag its
  // place at the right edge.
  pack_start(*shown, Gtk::PACK_EXPAND_WIDGET);
  if (display_.tag) pack_end(*Gtk::manage(new SmallTag(*display_.tag)), Gtk::PACK_SHRINK);
  show_all();
}

// Sets up the input part only. The rows box stays empty until the first setEntries call, even when
// the list has no entries.
RuleListSection::RuleListSection(const RuleInputTexts& texts, Config config)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), texts_(texts), config_(std::move(config)) {
  set_name("RuleListSection");
  field_.set_placeholder_text(config_.hint);
  field_.set_hexpand(true);
  field_.signal_activate().connect([this] { addRuleEntry(); });
  field_.signal_changed().connect([this] {
    // set_text emits this signal too, so the flag keeps the section's own writes from being
    // handled as typing.
    if (settingText_) return;
    if (config_.refuseWhitespace) {
      const std::string text = field_.get_text();
      const std::string kept = withoutWhitespace(text);
      if (kept != text) {
        settingText_ = true;
        field_.set_text(kept);
        // set_text leaves the cursor at the start; -1 moves it to the end so that typing carries
        // on after the kept text.
        field_.set_position(-1);
        settingText_ = false;
      }
    }
    // An issue judged the earlier text, so the first edit takes it down.
    if (issue_) showIssue(std::nullopt);
  });
  add_.set_name("RuleAddButton");
  clearButtonChrome(add_);
  add_.get_style_context()->add_class("qv-pointer-cursor");
  add_.set_tooltip_text(std::string(texts_.add));
  add_.set_valign(Gtk::ALIGN_CENTER);
  auto* square = Gtk::manage(new TintedSurface({.fill = &AppPalette::inverseFill, .radius = 14}));
  square->set_size_request(48, 48);
  auto* plus = Gtk::manage(new IconGlyph("add", 22, &AppPalette::onInverse));
  plus->set_halign(Gtk::ALIGN_CENTER);
  plus->set_valign(Gtk::ALIGN_CENTER);
  square->add(*plus);
  add_.add(*square);
  add_.signal_clicked().connect([this] { addRuleEntry(); });
  inputRow_.pack_start(field_, Gtk::PACK_EXPAND_WIDGET);
  inputRow_.pack_start(add_, Gtk::PACK_SHRINK);
  pack_start(inputRow_, Gtk::PACK_SHRINK);
  pack_start(issueBox_, Gtk::PACK_SHRINK);
  if (config_.advanced) {
    pack_start(advancedBox_, Gtk::PACK_SHRINK);
    rebuildAdvanced();
  }
  pack_start(rowsBox_, Gtk::PACK_SHRINK);
  // Keeps show_all on the section or a parent from revealing the box while there is no issue.
  issueBox_.set_no_show_all(true);
  show_all();
}

void RuleListSection::setEntries(std::vector<std::string> entries) {
  // An unchanged list keeps its widgets. An empty list has no rows, so it always rebuilds, which
  // lets a first call with no entries draw the empty text.
  if (entries == entries_ && !rows_.empty()) return;
  entries_ = std::move(entries);
  rebuildRows();
}

// Shared by Enter, the add button and an accepted suggestion. Blank input is ignored, and refused
// text stays in the field for correction; " example.com " is checked and passed on as
// "example.com".
void RuleListSection::addRuleEntry() {
  const std::string trimmed(text::trim(field_.get_text().raw()));
  if (trimmed.empty()) return;
  if (config_.check) {
    if (auto issue = config_.check(trimmed)) {
      showIssue(std::move(issue));
      return;
    }
  }
  // Not awaited: the profile publishes the entry, and a repeat changes nothing.
  if (config_.onAdd) config_.onAdd(trimmed);
  // The flag silences the changed handler, so the issue has to be cleared explicitly below.
  settingText_ = true;
  field_.set_text("");
  settingText_ = false;
  showIssue(std::nullopt);
  field_.grab_focus();
}

// Replaces whatever was typed with the prefix text. The cursor is set last because set_text resets
// it, and focus is taken without selecting because the next key would otherwise overwrite the
// prefix.
void RuleListSection::applyRulePrefix(RulePrefix prefix) {
  const RulePrefixEdit edit = rulePrefixEdit(prefix);
  settingText_ = true;
  field_.set_text(edit.text);
  settingText_ = false;
  showIssue(std::nullopt);
  field_.grab_focus_without_selecting();
  field_.set_position(edit.cursor);
}

// Keeps issue_, the field's error class and the box in step; nullopt clears all three.
void RuleListSection::showIssue(std::optional<RuleInputIssue> issue) {
  issue_ = std::move(issue);
  clearChildren(issueBox_);
  // The old button was just deleted with the box's children.
  suggestion_ = nullptr;
  auto style = field_.get_style_context();
  if (!issue_) {
    style->remove_class("error");
    issueBox_.hide();
    return;
  }
  style->add_class("error");
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  line->set_name("RuleInputIssue");
  auto* icon = Gtk::manage(new IconGlyph("error_outline", 16, &AppPalette::danger));
  icon->set_valign(Gtk::ALIGN_START);
  line->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* message = Gtk::manage(new PaletteLabel(issue_->message, {.size = 12.5, .colour = &AppPalette::danger}));
  message->set_xalign(0);
  message->set_line_wrap(true);
  line->pack_start(*message, Gtk::PACK_EXPAND_WIDGET);
  issueBox_.pack_start(*line, Gtk::PACK_SHRINK);
  if (issue_->suggestion) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_name("RuleSuggestion");
    button->get_style_context()->add_class("qv-text-button");
    button->set_halign(Gtk::ALIGN_START);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    row->pack_start(*Gtk::manage(new IconGlyph("auto_fix_high", 16, &AppPalette::textPrimary)), Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::manage(new PaletteLabel(std::string(texts_.useBefore) + *issue_->suggestion +
                                                      std::string(texts_.useAfter),
                                                  {.size = 13, .weight = 600})),
                    Gtk::PACK_SHRINK);
    button->add(*row);
    // Copied because issue_ is replaced while the click is still being dealt with.
    const std::string suggestion = *issue_->suggestion;
    button->signal_clicked().connect([this, suggestion] {
      // The button goes with the issue it belongs to: the swap waits for the click to end.
      Glib::signal_idle().connect_once(alive_.handle().guard([this, suggestion] {
        settingText_ = true;
        field_.set_text(suggestion);
        settingText_ = false;
        // The suggestion passes the same check as typed text, so it can itself raise a new issue.
        addRuleEntry();
      }));
    });
    suggestion_ = button;
    issueBox_.pack_start(*button, Gtk::PACK_SHRINK);
  }
  // The box ignores show_all because of its no-show-all flag, so its children and the box are
  // shown separately.
  issueBox_.show_all_children();
  issueBox_.show();
}

void RuleListSection::rebuildAdvanced() {
  clearChildren(advancedBox_);
  chips_.clear();
  advancedToggle_ = Gtk::manage(new ExpandToggle(std::string(texts_.advanced), advancedOpen_, [this] {
    // Rebuilding deletes the toggle being clicked, so it waits until the click is over.
    Glib::signal_idle().connect_once(alive_.handle().guard([this] {
      advancedOpen_ = !advancedOpen_;
      rebuildAdvanced();
    }));
  }));
  advancedBox_.pack_start(*advancedToggle_, Gtk::PACK_SHRINK);
  if (advancedOpen_) {
    auto* explanation =
        Gtk::manage(new PaletteLabel(std::string(texts_.advancedExplanation), {.size = 12.5, .colour = &AppPalette::textMuted}));
    explanation->set_xalign(0);
    explanation->set_line_wrap(true);
    advancedBox_.pack_start(*explanation, Gtk::PACK_SHRINK);
    auto* chipRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    const std::pair<std::string, RulePrefix> chips[] = {
        {"geosite:", RulePrefix::geosite}, {"geoip:", RulePrefix::geoip}, {std::string(texts_.keywordChip), RulePrefix::keyword}};
    for (const auto& [label, prefix] : chips) {
      // The tap can act at once, since applyRulePrefix leaves the chips in place.
      auto* chip = Gtk::manage(new PrefixChip(label, [this, prefix = prefix] { applyRulePrefix(prefix); }));
      chips_.push_back(chip);
      chipRow->pack_start(*chip, Gtk::PACK_SHRINK);
    }
    advancedBox_.pack_start(*chipRow, Gtk::PACK_SHRINK);
  }
  // New widgets start hidden, so each rebuild has to show them.
  advancedBox_.show_all();
}

// expanded_ outlives rebuilds, so a list the user opened stays open when its entries change.
void RuleListSection::rebuildRows() {
  clearChildren(rowsBox_);
  rows_.clear();
  rowsToggle_ = nullptr;
  const std::size_t count = shownRuleRows(entries_.size(), expanded_);
  // The count must not exceed the number of entries, or the end iterator would run past the list.
  shown_.assign(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count));
  if (entries_.empty()) {
    auto* empty = Gtk::manage(new PaletteLabel(config_.emptyText, {.size = 13.5, .colour = &AppPalette::textMuted}));
    empty->set_xalign(0);
    rowsBox_.pack_start(*Gtk::manage(new SurfaceCard(*empty, {.insetH = 16, .insetV = 14, .radius = 14})), Gtk::PACK_SHRINK);
  } else {
    std::vector<Gtk::Widget*> rows;
    for (const auto& entry : shown_) {
      // The result is dereferenced directly, so entryView must be set and return a widget whenever
      // there are entries.
      Gtk::Widget* content = config_.entryView(entry);
      // Captures the entry by value, because shown_ is reassigned on the next rebuild.
      auto* row = Gtk::manage(new RuleRow(nullptr, *content, std::string(texts_.remove), [this, entry] {
        if (config_.onRemove) config_.onRemove(entry);
      }));
      rows_.push_back(row);
      rows.push_back(row);
    }
    rowsBox_.pack_start(*Gtk::manage(new RuleRowsCard(rows)), Gtk::PACK_SHRINK);
    if (entries_.size() > kRuleRowsBeforeToggle) {
      // The collapsed label gives the total, not the number of hidden rows: with 200 entries it
      // reads "200" between the two texts.
      const std::string label = expanded_ ? std::string(texts_.collapse)
                                          : std::string(texts_.showAllBefore) + std::to_string(entries_.size()) +
                                                std::string(texts_.showAllAfter);
      rowsToggle_ = Gtk::manage(new ExpandToggle(label, expanded_, [this] {
        Glib::signal_idle().connect_once(alive_.handle().guard([this] {
          expanded_ = !expanded_;
          rebuildRows();
        }));
      }));
      rowsBox_.pack_start(*rowsToggle_, Gtk::PACK_SHRINK);
    }
  }
  rowsBox_.show_all();
}

}  // namespace qv
