#pragma once
// The shell's floating tab bar with its sliding, stretching indicator, and the kit's layout
// containers: the active-branch stack, the square-trailing row and the size reporter.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include "platform/anim/animation_controller.h"

namespace qv {

struct ShellTab {
  std::string label;
  std::string icon;  // an icon name of the icon font ("home", "settings")
  bool attention = false;
  bool operator==(const ShellTab&) const = default;
  std::string toString() const;
};

// The indicator's box inside an area of width W and height H with n segments, at position x
// (in tabs) moving with velocity v (tabs per second).
struct IndicatorBox {
  double left = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const IndicatorBox&) const = default;
};
inline constexpr double kIndicatorStretchPerVelocity = 0.03;
inline constexpr double kIndicatorMaxStretch = 0.22;
IndicatorBox segmentIndicatorBox(double width, double height, int n, double x, double v);

class ShellTabItem : public Gtk::Button {
 public:
  ShellTabItem(ShellTab tab, bool selected);
  void setTab(const ShellTab& tab);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  const ShellTab& tab() const { return tab_; }
  // 0 = the unselected colour, 1 = the selected one.
  anim::AnimationController& colourAnimation() { return *colour_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void restyle();

  ShellTab tab_;
  bool selected_;
  std::unique_ptr<anim::AnimationController> colour_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label icon_;
  Gtk::Label label_;
  double labelSize_ = 11.5;
};

class ShellTabBar : public Gtk::Bin {
 public:
  static constexpr int kSideSpacing = 14;
  static constexpr int kTopSpacing = 8;
  static constexpr int kInnerSpacing = 5;

  ShellTabBar(int index, std::function<void(int)> onSelect, std::vector<ShellTab> tabs);
  ~ShellTabBar() override;

  // The shell rebuilds the bar with a new index or tabs; the bar never changes them itself.
  void update(int index, std::vector<ShellTab> tabs);
  int index() const { return index_; }
  const std::vector<ShellTab>& tabs() const { return tabs_; }
  anim::AnimationController& indicator() { return *indicator_; }
  // The indicator's box in the pill's inner area, as drawn now.
  IndicatorBox indicatorBox() const;
  ShellTabItem* item(int i);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void rebuildItems();
  int bottomSpacing() const;

  int index_;
  std::function<void(int)> onSelect_;
  std::vector<ShellTab> tabs_;
  std::unique_ptr<anim::AnimationController> indicator_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  std::vector<std::unique_ptr<ShellTabItem>> items_;
};

// Shows only the child at the index, keeping the others (and their state) alive; with no child
// there it shows nothing and takes all the room it is given.
class ActiveBranchStack : public Gtk::Stack {
 public:
  enum class Fit { loose, expand, passThrough };
  explicit ActiveBranchStack(Fit fit = Fit::loose, Gtk::Align halign = Gtk::ALIGN_START,
                             Gtk::Align valign = Gtk::ALIGN_START);
  void addBranch(Gtk::Widget& child);
  void setIndex(int index);
  int index() const { return index_; }
  int branchCount() const { return static_cast<int>(branches_.size()); }

 private:
  Fit fit_;
  Gtk::Align halign_;
  Gtk::Align valign_;
  int index_ = 0;
  std::vector<Gtk::Widget*> branches_;
  Gtk::Box empty_;
};

// Three children: the first, a square beside it as tall as the first, and the third beneath
// the first and as wide. Gap 8 px.
class SquareTrailingLayout : public Gtk::Container {
 public:
  static constexpr int kGap = 8;
  static constexpr int kFirstGuess = 34;
  SquareTrailingLayout(Gtk::Widget& first, Gtk::Widget& square, Gtk::Widget& below);
  ~SquareTrailingLayout() override;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override { return G_TYPE_NONE; }

 private:
  struct Layout {
    int firstWidth = 0, g = 0, belowHeight = 0;
  };
  Layout measure(int maxWidth) const;
  Gtk::Widget* children_[3];
};

// Reports its child's size after each frame in which it changed.
class FlyoutSizeReporter : public Gtk::Bin {
 public:
  explicit FlyoutSizeReporter(std::function<void(int width, int height)> report);
  ~FlyoutSizeReporter() override;
  // Takes effect at once.
  void setReport(std::function<void(int width, int height)> report);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  std::function<void(int, int)> report_;
  int lastWidth_ = -1;
  int lastHeight_ = -1;
  sigc::connection idle_;
};

}  // namespace qv
