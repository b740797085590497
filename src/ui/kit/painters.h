#pragma once
// What the application draws by hand: immutable painters that hold their inputs, paint into
// a given size, and tell whether a new instance must repaint compared with the old one. A
// painter bound to an animation reads its value when it paints, so its host repaints on each
// tick without being rebuilt (PainterView).
//
//   auto* ring = Gtk::manage(new PainterView<UsageRingPainter>({0.42, palette.textPrimary, palette.border}));
//   ring->setPainter({0.5, ...});          // repaints only when shouldRepaint says so

#include <cairomm/context.h>
#include <gtkmm/drawingarea.h>

#include <utility>
#include <vector>

#include "platform/anim/animation_controller.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/qr_path.h"

namespace qv {

class SweepArcImage;


enum class EmptyIllustration { gifts, news, subscriptions };

// The two colours of the theme's scheme an illustration uses: primary (inverseFill) and
// secondary (textSecondary).
struct IllustrationColours {
  Argb primary;
  Argb secondary;
  bool operator==(const IllustrationColours&) const = default;
};

struct EmptyIllustrationPainter {
  EmptyIllustration kind;
  IllustrationColours colours;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const EmptyIllustrationPainter& old) const { return kind != old.kind || colours != old.colours; }
};

struct SpinnerRingPainter {
  Argb colour;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const SpinnerRingPainter& old) const { return colour != old.colour; }
};

struct QrPathPainter {
  const QrPath* path = nullptr;  // by identity: a new path object repaints
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const QrPathPainter& old) const { return path != old.path; }
};

struct PulseHaloPainter {
  const anim::AnimationController* animation = nullptr;
  Argb colour;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const PulseHaloPainter& old) const { return animation != old.animation || colour != old.colour; }
  const anim::AnimationController* boundTo() const { return animation; }
};

struct SkeletonPainter {
  const anim::AnimationController* animation = nullptr;
  Argb colourA;  // skeletonBase
  Argb colourB;  // skeletonHighlight
  double radius = 0;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const SkeletonPainter& old) const {
    return animation != old.animation || colourA != old.colourA || colourB != old.colourB || radius != old.radius;
  }
  const anim::AnimationController* boundTo() const { return animation; }
};

struct PhotoCropMaskPainter {
  Argb dim;
  Argb ring;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const PhotoCropMaskPainter& old) const { return dim != old.dim || ring != old.ring; }
};

struct ConcentricRingsPainter {
  Argb colour;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const ConcentricRingsPainter& old) const { return colour != old.colour; }
  // The radii drawn in a size: S / 2, then 26 less while above 20.
  static std::vector<double> radiiFor(double width, double height);
};

// The connect card's glow state (its model lives with the card): busy factor, arc visibility,
// head and inner angles, elapsed seconds and the still flag.
struct GlowModel {
  double busy = 0;            // o, 0…1
  double arcVisibility = 0;   // t, 0…1
  double headAngle = 0;       // A
  double innerAngle = 0;      // C2
  double elapsedSeconds = 0;  // τ
  bool still = false;
};

struct ConnectGlowPainter {
  const GlowModel* model = nullptr;
  const anim::AnimationController* glow = nullptr;
  Argb main;      // success
  Argb busy;      // warning
  Argb idleRing;  // borderStrong
  // Where the two turning arcs are kept between frames (none: stroked anew each frame).
  SweepArcImage* comet = nullptr;
  SweepArcImage* innerArc = nullptr;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const ConnectGlowPainter& old) const {
    return model != old.model || glow != old.glow || main != old.main || busy != old.busy || idleRing != old.idleRing;
  }
  const anim::AnimationController* boundTo() const { return glow; }
  // Whether the arcs are drawn (arc visibility at least 0.005).
  bool drawsArcs() const;
};

struct ConnectRipplePainter {
  const anim::AnimationController* animation = nullptr;
  Argb colour;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const ConnectRipplePainter& old) const { return animation != old.animation || colour != old.colour; }
  const anim::AnimationController* boundTo() const { return animation; }
};

enum class SlotKind { used, free, pending, shared };

struct SeatSlotsPainter {
  struct Entry {
    SlotKind kind;
    int count;
    bool operator==(const Entry&) const = default;
  };
  // A slot laid out by the painter: its kind, x and width (for tests and hosts).
  struct Slot {
    SlotKind kind;
    double x = 0;
    double width = 0;
  };
  struct Layout {
    std::vector<Slot> slots;
    std::optional<double> markerX;  // the marker line's x
  };

  std::vector<Entry> entries;
  int markerIndex = 0;
  bool grouped = false;
  Argb usedFill, markerAndPending, hatch, outline, sharedFill;

  Layout layout(double width) const;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const SeatSlotsPainter& old) const {
    return markerIndex != old.markerIndex || grouped != old.grouped || usedFill != old.usedFill ||
           outline != old.outline || entries != old.entries;
  }
};

struct UsageRingPainter {
  double fraction = 0;
  Argb arc;
  Argb track;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const UsageRingPainter& old) const {
    return fraction != old.fraction || arc != old.arc || track != old.track;
  }
  // The arc's sweep: none at 0 or below, else at least 0.02 rad, a full turn from 1 on.
  static std::optional<double> sweepFor(double fraction);
};

// The host of a painter: draws it at its allocation, repaints when a new painter says so, and
// on every value change of the animation the painter is bound to.
template <class P>
class PainterView : public Gtk::DrawingArea {
 public:
  explicit PainterView(P painter) : painter_(std::move(painter)) { bind(); }
  ~PainterView() override { connection_.disconnect(); }

  const P& painter() const { return painter_; }
  void setPainter(P painter) {
    const bool repaint = painter.shouldRepaint(painter_);
    painter_ = std::move(painter);
    bind();
    if (repaint) queue_draw();
  }
  int paintCount() const { return paints_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    ++paints_;
    painter_.paint(cr, get_allocated_width(), get_allocated_height());
    return false;
  }

 private:
  void bind() {
    if constexpr (requires(const P& p) { p.boundTo(); }) {
      auto* animation = const_cast<anim::AnimationController*>(painter_.boundTo());
      if (animation == bound_) return;
      connection_.disconnect();
      bound_ = animation;
      if (animation) connection_ = animation->signalValueChanged().connect([this] { queue_draw(); });
    }
  }

  P painter_;
  anim::AnimationController* bound_ = nullptr;
  sigc::connection connection_;
  int paints_ = 0;
};

}  // namespace qv
