#pragma once
// Children side by side in their natural widths, wrapped onto further lines where the width
// runs out: a wrapped row of chips, each as wide as its label.
//
//   WrapBox chips{8, 8};   // 8 px between chips and between lines
//   chips.append(*chip);
//
// Or children in even columns: each as wide as the line, or two a line from a width on.
//
//   WrapBox tiles{10, 10, WrapBox::TwoColumnsFrom{340}};

#include <optional>
#include <vector>

#include <gtkmm/container.h>

namespace qv {

class WrapBox : public Gtk::Container {
 public:
  struct TwoColumnsFrom {
    int width;
  };
  WrapBox(int spacing, int lineSpacing);
  WrapBox(int spacing, int lineSpacing, TwoColumnsFrom columns);
  ~WrapBox() override;

  void append(Gtk::Widget& child) { add(child); }
  // Where each shown child goes in a line of `width`, relative to the box.
  std::vector<Gdk::Rectangle> placesFor(int width) const;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override;

 private:
  std::vector<Gtk::Widget*> shown() const;
  int heightFor(int width) const;

  // A child's width in a line of `width`: its natural one, or the column's.
  int childWidth(Gtk::Widget& child, int width) const;

  int spacing_;
  int lineSpacing_;
  std::optional<TwoColumnsFrom> columns_;
  std::vector<Gtk::Widget*> children_;
};

}  // namespace qv
