#pragma once
// Modal dialogs and bottom sheets inside the application's overlay: the only way screens ask
// the user something. Each answers a future; a tap outside or Escape answers none.
//
//   auto answer = showConfirmDialog(*this, "Delete all notifications?", "Delete", {.destructive = true});
//   bool yes = co_await answer;

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/eventbox.h>

#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/motion.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/transform_bin.h"

namespace qv {

// Closes the dialog or sheet that gave it, with a result (none: dismissed). Later calls do nothing.
template <class T>
using ModalCloser = std::function<void(std::optional<T>)>;

struct SheetOptions {
  std::optional<Argb> backgroundColor;  // surface of the palette when none
  bool enableDrag = true;
  bool showDragHandle = false;
  bool useRootNavigator = true;  // there is one overlay per window; kept for callers' intent
};

struct ConfirmOptions {
  std::optional<std::string> title;
  bool destructive = false;
  bool cancelAutofocus = false;
};

enum class ModalKind { dialog, sheet };

// The barrier over the window and the dialog or sheet on it, as long as it is open.
class ModalRoute : public Gtk::EventBox {
 public:
  static constexpr Argb kBarrier{0x8A000000};

  ModalRoute(ModalKind kind, const Gtk::Widget& context, SheetOptions sheet, OverlayHost& host);
  ~ModalRoute() override;

  ModalKind kind() const { return kind_; }
  anim::AnimationController& animation() { return *animation_; }
  bool closing() const { return closing_; }
  // The box the content is drawn through (scale for dialogs, shift for sheets).
  TransformBin& frame() { return frame_; }
  Gtk::Widget* content() { return content_; }

  // Takes a managed widget; focus goes to the one marked with markAutofocus, else the route.
  void setContent(Gtk::Widget& content);
  void open();
  // Runs the closing animation, takes the route away, then calls `settle` (once).
  void close(std::function<void()> settle);
  // What a tap outside, Escape or a drag down does: close with no result.
  std::function<void()> dismiss;
  // Called as the route is destroyed, however that happens.
  std::function<void()> onGone;

  // Drag of a sheet, reachable without a pointer.
  void onSheetDragUpdate(double dy);
  void onSheetDragEnd(double velocityY);

  // The open routes, newest last.
  static std::vector<ModalRoute*>& openRoutes();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void refresh();
  bool onWindowKey(GdkEventKey* event);
  void finish();

  ModalKind kind_;
  AnimationStyle style_;
  OverlayHost* host_;
  SheetOptions sheet_;
  std::unique_ptr<anim::AnimationController> animation_;
  bool closing_ = false;
  bool finished_ = false;
  std::function<void()> settle_;
  TransformBin frame_;
  Gtk::EventBox surface_;
  Gtk::Widget* content_ = nullptr;
  sigc::connection keyConnection_;
  double dragOffset_ = 0.0;
  bool sheetPressed_ = false;
  double lastY_ = 0.0;
  std::uint32_t lastTime_ = 0;
  double velocityY_ = 0.0;
  async::AliveToken alive_;
};

// The control that takes the keyboard focus when its dialog opens.
void markAutofocus(Gtk::Widget& widget);

namespace detail {
// Opens a route over the root overlay of `context` (std::logic_error outside one).
ModalRoute& openModal(const Gtk::Widget& context, ModalKind kind, SheetOptions sheet);

template <class T>
async::Future<std::optional<T>> showModal(const Gtk::Widget& context, ModalKind kind, SheetOptions sheet,
                                          const std::function<Gtk::Widget*(ModalCloser<T>)>& builder) {
  async::Completer<std::optional<T>> out;
  ModalRoute& route = openModal(context, kind, sheet);
  // Cleared when the route goes, so a late close does nothing.
  auto alive = std::make_shared<ModalRoute*>(&route);
  ModalCloser<T> closer = [alive, out](std::optional<T> result) {
    if (!*alive) return;
    ModalRoute* r = *alive;
    *alive = nullptr;
    r->close([out, result] { out.complete(result); });
  };
  route.dismiss = [closer] { closer(std::nullopt); };
  route.onGone = [alive, out] {
    *alive = nullptr;
    out.complete(std::nullopt);
  };
  Gtk::Widget* content = builder(closer);
  route.setContent(*content);
  route.open();
  return out.future();
}
}  // namespace detail

// The content the builder returns is shown centred, scaled in as the dialog opens.
template <class T>
async::Future<std::optional<T>> showAppDialog(const Gtk::Widget& context,
                                              const std::function<Gtk::Widget*(ModalCloser<T>)>& builder) {
  return detail::showModal<T>(context, ModalKind::dialog, {}, builder);
}

// A bottom sheet whose content decides its height.
template <class T>
async::Future<std::optional<T>> showAppSheet(const Gtk::Widget& context,
                                             const std::function<Gtk::Widget*(ModalCloser<T>)>& builder,
                                             SheetOptions options = {}) {
  return detail::showModal<T>(context, ModalKind::sheet, options, builder);
}

// True only when the confirm button was pressed.
async::Future<bool> showConfirmDialog(const Gtk::Widget& context, const std::string& message,
                                      const std::string& confirmLabel, ConfirmOptions options = {});

}  // namespace qv
