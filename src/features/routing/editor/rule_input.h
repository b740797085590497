#pragma once
// How a user types the entries of a category: the editable list with its field, its check and
// the corrected text it offers, the shortcuts for the advanced rule forms, and the rows of the
// entries with their kinds and remove buttons. The row pieces serve the apps section too.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include "features/routing/editor/editor_rules.h"
#include "platform/async/alive_token.h"
#include "ui/kit/cards.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

// Removes and deletes every child of the box: the editor's slots are rebuilt from the profile.
void clearChildren(Gtk::Box& box);

// A 30 × 30 tile, corner radius 6, holding a 15 px icon in a neutral muted colour.
class RuleIconTile : public TintedSurface {
 public:
  explicit RuleIconTile(std::string icon);
  const std::string& icon() const { return icon_; }

 private:
  std::string icon_;
};

// The leading piece in a 30 × 30 box, the content taking the rest, and a close button.
class RuleRow : public Gtk::Box {
 public:
  RuleRow(Gtk::Widget* leading, Gtk::Widget& content, std::string removeTooltip, std::function<void()> onRemove);
  Gtk::Button& removeButton() { return remove_; }

 private:
  Gtk::Button remove_;
  async::AliveToken alive_;
};

// The rows one under another, 1 px dividers starting 52 px from the left edge.
class RuleRowsCard : public DividedCard {
 public:
  explicit RuleRowsCard(const std::vector<Gtk::Widget*>& rows);
};

// A text button in a neutral colour with an expand mark after its label.
class ExpandToggle : public Gtk::Button {
 public:
  ExpandToggle(std::string label, bool open, std::function<void()> onToggle);
  const std::string& label() const { return label_.plainText(); }
  bool open() const { return open_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel label_;
  bool open_;
};

// A small outlined chip with a plus icon that puts a rule form into the field.
class PrefixChip : public Gtk::Button {
 public:
  PrefixChip(std::string label, std::function<void()> onTap);
  const std::string& label() const { return label_.plainText(); }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel label_;
};

// A domain-list entry as a row shows it: its kind's tile, the shown text in the mono style and
// the kind tag.
class DomainRuleEntry : public Gtk::Box {
 public:
  DomainRuleEntry(const std::string& entry, const RuleInputTexts& texts);
  const RuleEntryDisplay& display() const { return display_; }

 private:
  RuleEntryDisplay display_;
};

class RuleListSection : public Gtk::Box {
 public:
  struct Config {
    std::string hint;
    std::string emptyText;
    bool refuseWhitespace = false;
    std::function<Gtk::Widget*(const std::string&)> entryView;
    std::function<void(const std::string&)> onAdd;
    std::function<void(const std::string&)> onRemove;
    bool advanced = false;
    std::function<std::optional<RuleInputIssue>(const std::string&)> check;
  };
  RuleListSection(const RuleInputTexts& texts, Config config);

  // The entries as the profile holds them now; the rows are built again.
  void setEntries(std::vector<std::string> entries);

  // Enter, the add button or a suggestion.
  void addRuleEntry();
  // A prefix chip: the field holds the rule form, the caret placed in it.
  void applyRulePrefix(RulePrefix prefix);

  Gtk::Entry& field() { return field_; }
  Gtk::Button& addButton() { return add_; }
  const std::optional<RuleInputIssue>& issue() const { return issue_; }
  Gtk::Button* suggestionButton() const { return suggestion_; }
  ExpandToggle* advancedToggle() const { return advancedToggle_; }
  const std::vector<PrefixChip*>& chips() const { return chips_; }
  ExpandToggle* rowsToggle() const { return rowsToggle_; }
  // The entries the rows show now.
  const std::vector<std::string>& shownEntries() const { return shown_; }
  std::vector<RuleRow*> rows() const { return rows_; }

 private:
  void showIssue(std::optional<RuleInputIssue> issue);
  void rebuildAdvanced();
  void rebuildRows();

  const RuleInputTexts& texts_;
  Config config_;
  std::vector<std::string> entries_;
  std::vector<std::string> shown_;
  std::optional<RuleInputIssue> issue_;
  bool expanded_ = false;
  bool advancedOpen_ = false;
  bool settingText_ = false;

  Gtk::Box inputRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Entry field_;
  Gtk::Button add_;
  Gtk::Box issueBox_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Button* suggestion_ = nullptr;
  Gtk::Box advancedBox_{Gtk::ORIENTATION_VERTICAL, 8};
  ExpandToggle* advancedToggle_ = nullptr;
  std::vector<PrefixChip*> chips_;
  Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 6};
  std::vector<RuleRow*> rows_;
  ExpandToggle* rowsToggle_ = nullptr;
  async::AliveToken alive_;
};

}  // namespace qv
