#pragma once
// Tests only: widgets of a built tree found by the name a screen gives them, or by their type.

#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

namespace qv::test {

// The first widget named `name` at or below `root`, depth first; null when there is none.
inline Gtk::Widget* findNamedWidget(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return &root;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : box->get_children()) {
      if (auto* hit = findNamedWidget(*child, name)) return hit;
    }
  }
  return nullptr;
}

// The first widget named `name`, when it is a W; null otherwise.
template <class W>
W* findNamed(Gtk::Widget& root, const std::string& name) {
  return dynamic_cast<W*>(findNamedWidget(root, name));
}

inline Gtk::Button* findNamedButton(Gtk::Widget& root, const std::string& name) {
  return findNamed<Gtk::Button>(root, name);
}

// The first widget of type W at or below `root`, depth first; null when there is none.
template <class W>
W* findDescendant(Gtk::Widget& root) {
  if (auto* hit = dynamic_cast<W*>(&root)) return hit;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : box->get_children()) {
      if (auto* hit = findDescendant<W>(*child)) return hit;
    }
  }
  return nullptr;
}

// Every widget of type W at or below `root`, depth first.
template <class W>
std::vector<W*> findDescendants(Gtk::Widget& root) {
  std::vector<W*> found;
  if (auto* hit = dynamic_cast<W*>(&root)) found.push_back(hit);
  if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : box->get_children()) {
      auto below = findDescendants<W>(*child);
      found.insert(found.end(), below.begin(), below.end());
    }
  }
  return found;
}

// Whether a shown label at or below `root` reads exactly `text`; hidden branches do not count.
inline bool showsLabelText(Gtk::Widget& root, const std::string& text) {
  if (!root.get_visible()) return false;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text() == text) return true;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : box->get_children()) {
      if (showsLabelText(*child, text)) return true;
    }
  }
  return false;
}

}  // namespace qv::test
