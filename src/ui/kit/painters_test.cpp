/*
 * Draws the kit's painters into in-memory ARGB32 surfaces and checks chosen pixels, computed
 * layouts and repaint decisions. Canvas pairs a surface with its context and reads pixels back;
 * heldAt supplies an animation frozen at one value. Painters take that animation, the glow models
 * and the QR path by pointer, so the tests keep these in named locals that outlive the paint call.
 * The last test compares no pixels: it lays the painters out on a sheet and writes one PNG per
 * palette into the build directory.
 */
#include <cairomm/context.h>
#include "qv_build_paths.h"
#include <cairomm/surface.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "platform/anim/animation_controller.h"
#include "platform/anim/ticker.h"
#include "ui/kit/painters.h"

namespace qv {
namespace {

// Opaque and one channel each, so a fully covered pixel reads back as exactly the colour's own
// value and a channel mask tells a partly covered one apart.
constexpr Argb kRed{0xFFFF0000};
constexpr Argb kBlue{0xFF0000FF};
constexpr Argb kGreen{0xFF00FF00};

struct Canvas {
  // Declared before the context because members are initialised in declaration order, and the
  // context is created from this surface.
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  Cairo::RefPtr<Cairo::Context> cr;
  Canvas(int w, int h) : surface(Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h)), cr(Cairo::Context::create(surface)) {}
  std::uint32_t pixel(int x, int y) {
    // Cairo may still hold drawing back; the bytes are only up to date for direct reading after a
    // flush.
    surface->flush();
    // Rows lie a stride apart, which can be more than width * 4. Each pixel is one native-endian
    // word with alpha in the top byte and colours premultiplied, so half-transparent red reads
    // about 0x80800000. The position must lie inside the surface.
    return *reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride() + x * 4);
  }
  std::uint8_t alpha(int x, int y) { return pixel(x, y) >> 24; }
  int painted() {
    // Counts a pixel with the faintest alpha too, such as an antialiased edge, so a result of 0
    // means that nothing visible was left anywhere.
    int count = 0;
    for (int y = 0; y < surface->get_height(); ++y)
      for (int x = 0; x < surface->get_width(); ++x) count += alpha(x, y) != 0;
    return count;
  }
};

// An animation held at a value, without a frame clock.
class StillTicker : public anim::Ticker {
 public:
  // The callback is dropped, so no frame ever reaches the controller and its value moves only
  // through setValue.
  void start(std::function<void(std::chrono::microseconds)>) override {}
  void stop() override {}
  bool isActive() const override { return false; }
  bool isTicking() const override { return false; }
};
std::unique_ptr<anim::AnimationController> heldAt(double value) {
  auto c = std::make_unique<anim::AnimationController>(std::make_unique<StillTicker>(), anim::AnimationController::Options{});
  c->setValue(value);
  return c;
}

// Fills the painter in field order. The checks below rely on red for used slots and blue for the
// marker line.
SeatSlotsPainter seats(std::vector<SeatSlotsPainter::Entry> entries, int marker, bool grouped = false) {
  return {std::move(entries), marker, grouped, kRed, kBlue, kGreen, Argb{0xFF888888}, Argb{0xFF444444}};
}

TEST(SeatSlotsPainter, SlotsGapsAndTheMarker) {
  using K = SlotKind;
  // Expands to four slots, 2 + 1 + 0 + 1, with the marker after the third, between the free and
  // the shared one.
  const auto bar = seats({{K::used, 2}, {K::free, 1}, {K::pending, 0}, {K::shared, 1}}, 3);
  const auto l = bar.layout(200);
  ASSERT_EQ(l.slots.size(), 4u);  // the empty pending entry is skipped
  EXPECT_EQ(l.slots[0].kind, K::used);
  EXPECT_EQ(l.slots[2].kind, K::free);
  EXPECT_EQ(l.slots[3].kind, K::shared);
  // Four slots have three gaps of 3 px and the marker takes 6 px more: (200 - 9 - 6) / 4 = 46.25.
  const double u = (200 - 3 * 3 - 6) / 4.0;
  EXPECT_DOUBLE_EQ(l.slots[0].width, u);
  ASSERT_TRUE(l.markerX.has_value());
  // The gap holding the marker is 3 + 6 = 9 px wide and the line stands in its middle: the last
  // slot starts at 153.75, so the marker is at 149.25.
  EXPECT_DOUBLE_EQ(*l.markerX, l.slots[3].x - 4.5);
  EXPECT_DOUBLE_EQ(l.slots[3].x, 3 * u + 3 * 3 + 6);
  // A marker before the first slot or after the last one separates nothing. It is left out and its
  // 6 px go back to the slots: (200 - 9) / 4 = 47.75.
  for (const int marker : {0, -2, 4}) {
    const auto none = seats({{K::used, 2}, {K::free, 1}, {K::pending, 0}, {K::shared, 1}}, marker).layout(200);
    EXPECT_FALSE(none.markerX.has_value()) << marker;
    EXPECT_DOUBLE_EQ(none.slots[0].width, (200 - 3 * 3) / 4.0) << marker;
  }
  // Grouped: one slot per entry, gaps between entries only.
  const auto grouped = seats({{K::used, 2}, {K::free, 2}}, 0, true).layout(103);
  // The counts no longer matter: (103 - 3) / 2 = 50 for each entry, and the second starts at 50 +
  // 3 = 53.
  ASSERT_EQ(grouped.slots.size(), 2u);
  EXPECT_DOUBLE_EQ(grouped.slots[0].width, 50.0);
  EXPECT_DOUBLE_EQ(grouped.slots[1].x, 53.0);
  // Nothing at all for no seats or no width.
  EXPECT_TRUE(seats({{K::used, 0}}, 0).layout(200).slots.empty());
  EXPECT_TRUE(seats({{K::used, 3}}, 0).layout(0).slots.empty());
  // Drawn: the used slot in its colour, the marker line in its own.
  Canvas c(200, 30);
  // Moves the bar to rows 4 to 25, so row 15 is inside it and row 1 is above it, where the marker
  // line sticks out.
  c.cr->translate(0, 4);
  bar.paint(c.cr, 200, 22);
  EXPECT_EQ(c.pixel(10, 15), 0xFFFF0000u);
  // Above the bar only the marker line is drawn, in its own colour.
  const std::uint32_t marker = c.pixel(static_cast<int>(std::floor(*l.markerX)), 1);
  // The line may cover this column only in part, hence a threshold instead of an exact value. Red
  // and green must still be 0, because premultiplied blue has none at any coverage.
  EXPECT_GT(marker & 0xFFu, 0x40u);
  EXPECT_EQ(marker & 0x00FFFF00u, 0u);
}

TEST(SeatSlotsPainter, RepaintsForWhatItCompares) {
  using K = SlotKind;
  const auto a = seats({{K::used, 1}}, 0);
  auto b = a;
  b.hatch = kRed;  // not compared
  EXPECT_FALSE(b.shouldRepaint(a));
  // The hatch still differs as well, but the check before showed that it does not count, so the
  // entries alone cause this repaint.
  b.entries = {{K::free, 1}};
  EXPECT_TRUE(b.shouldRepaint(a));
}

TEST(UsageRingPainter, ATinyFractionStillShowsACapAndMoreThanAllIsAFullCircle) {
  // Zero and negative fractions give no arc at all, unlike a tiny positive one, which is raised to
  // the minimum.
  EXPECT_FALSE(UsageRingPainter::sweepFor(0).has_value());
  EXPECT_FALSE(UsageRingPainter::sweepFor(-1).has_value());
  // 0.001 of a turn is about 0.0063 radians, below the least sweep of 0.02.
  EXPECT_DOUBLE_EQ(*UsageRingPainter::sweepFor(0.001), 0.02);
  EXPECT_DOUBLE_EQ(*UsageRingPainter::sweepFor(1.5), 2 * M_PI);
  Canvas tiny(100, 100);
  UsageRingPainter{0.001, kRed, kBlue}.paint(tiny.cr, 100, 100);
  EXPECT_EQ(tiny.pixel(50, 4), 0xFFFF0000u);   // the cap at the top
  EXPECT_EQ(tiny.pixel(50, 95), 0xFF0000FFu);  // the track below
  Canvas full(100, 100);
  UsageRingPainter{1.5, kRed, kBlue}.paint(full.cr, 100, 100);
  // The bottom was still track colour at the tiny fraction; now the arc covers it, and the left
  // side too.
  EXPECT_EQ(full.pixel(50, 95), 0xFFFF0000u);
  EXPECT_EQ(full.pixel(4, 50), 0xFFFF0000u);
}

TEST(ConnectRipplePainter, NothingAtExactlyZeroOrOne) {
  // Both resting ends must leave the surface untouched, so an animation that has not begun or is
  // over shows no leftover disc or ring.
  for (const double e : {0.0, 1.0}) {
    auto animation = heldAt(e);
    Canvas c(244, 244);
    ConnectRipplePainter{animation.get(), kGreen}.paint(c.cr, 244, 244);
    EXPECT_EQ(c.painted(), 0) << e;
  }
  auto half = heldAt(0.5);
  Canvas c(244, 244);
  ConnectRipplePainter{half.get(), kGreen}.paint(c.cr, 244, 244);
  EXPECT_GT(c.alpha(122, 122), 0);  // the filled disc
}

TEST(ConnectGlowPainter, NoArcsBelowTheVisibilityThresholdButTheOuterRingStays) {
  auto glow = heldAt(0);
  // Cairo's y axis points down, so -π/2 is straight up. This puts the arc's head in column 122,
  // where the pixels are read.
  const double headAngle = -M_PI / 2;
  GlowModel hidden{.busy = 0, .arcVisibility = 0.004, .headAngle = headAngle, .still = true};
  // A copy, so that the two models differ in arc visibility alone and any difference in the pixels
  // comes from it.
  GlowModel shown = hidden;
  shown.arcVisibility = 1;
  const ConnectGlowPainter off{&hidden, glow.get(), kGreen, kRed, kBlue};
  const ConnectGlowPainter on{&shown, glow.get(), kGreen, kRed, kBlue};
  EXPECT_FALSE(off.drawsArcs());
  EXPECT_TRUE(on.drawsArcs());
  Canvas a(244, 244);
  off.paint(a.cr, 244, 244);
  Canvas b(244, 244);
  on.paint(b.cr, 244, 244);
  // R = 120: the outer ring is at the top in both; the head's soft glow, 6 px inside, only with arcs.
  EXPECT_GT(a.alpha(122, 2), 0);
  // The centre is at 122, so the ring's top is at row 122 - 120 = 2 and the spot 6 px further in
  // is row 8.
  EXPECT_EQ(a.alpha(122, 8), 0);
  EXPECT_GT(b.alpha(122, 8), 0);
  EXPECT_TRUE(on.shouldRepaint(off));
  // A separate painter with equal inputs asks for no repaint, so being a new object is not a
  // reason by itself.
  EXPECT_FALSE((ConnectGlowPainter{&hidden, glow.get(), kGreen, kRed, kBlue}).shouldRepaint(off));
}

TEST(ConcentricRingsPainter, RadiiStepDownBy26WhileAbove20) {
  // Half the side is 50, then 50 - 26 = 24; the next would be -2, which is not above 20.
  EXPECT_EQ(ConcentricRingsPainter::radiiFor(100, 100), (std::vector<double>{50, 24}));
  // The shorter side counts: 160 / 2 = 80, then 54 and 28, and the next would be 2.
  EXPECT_EQ(ConcentricRingsPainter::radiiFor(160, 300), (std::vector<double>{80, 54, 28}));
  Canvas c(100, 100);
  ConcentricRingsPainter{kRed}.paint(c.cr, 100, 100);
  // The centre is at row 50, so the inner ring crosses this column at row 50 - 24 = 26.
  EXPECT_GT(c.alpha(50, 26), 0);   // radius 24
  EXPECT_EQ(c.alpha(50, 50), 0);   // nothing at the centre
}

TEST(SmallPainters, HaloSkeletonSpinnerMaskAndQr) {
  auto start = heldAt(0);
  auto end = heldAt(1);
  Canvas halo(15, 15);
  PulseHaloPainter{start.get(), kRed}.paint(halo.cr, 15, 15);
  // At 0 the alpha is (1 - 0) × 0.6, so the halo starts at its strongest.
  EXPECT_GT(halo.painted(), 0);
  Canvas gone(15, 15);
  PulseHaloPainter{end.get(), kRed}.paint(gone.cr, 15, 15);  // alpha (1 - 1) × 0.6
  EXPECT_EQ(gone.painted(), 0);

  Canvas skeleton(40, 20);
  SkeletonPainter{end.get(), kRed, kBlue, 4}.paint(skeleton.cr, 40, 20);
  EXPECT_EQ(skeleton.pixel(20, 10), 0xFF0000FFu);  // at the highlight
  EXPECT_EQ(skeleton.alpha(0, 0), 0);              // the rounded corner
  // Only the last argument differs, 5 against 4, and that is enough for a repaint.
  EXPECT_TRUE((SkeletonPainter{end.get(), kRed, kBlue, 5}).shouldRepaint(SkeletonPainter{end.get(), kRed, kBlue, 4}));

  Canvas spinner(20, 20);
  SpinnerRingPainter{kRed}.paint(spinner.cr, 20, 20);
  EXPECT_GT(spinner.alpha(19, 10), 0);  // the arc starts at 0 (right)
  EXPECT_GT(spinner.alpha(10, 19), 0);  // through the bottom and the left to the top
  // Seen from the centre (10, 10) this is 6 px right and 7 px up, about 9 px away, so on the
  // ring's path but in its open part.
  EXPECT_EQ(spinner.alpha(16, 3), 0);   // leaving the upper right quarter open

  Canvas mask(100, 60);
  PhotoCropMaskPainter{Argb{0x80000000}, kRed}.paint(mask.cr, 100, 60);
  EXPECT_GT(mask.alpha(5, 5), 0);     // outside the circle: dimmed
  EXPECT_EQ(mask.alpha(50, 30), 0);   // inside: clear
  // The dimming is black and adds no colour, so red here can only come from the ring. The
  // threshold allows for a partly covered edge pixel.
  EXPECT_GT((mask.pixel(50, 1) >> 16) & 0xFFu, 0x60u);  // the ring, in its colour
  EXPECT_EQ(mask.pixel(50, 1) & 0x0000FFFFu, 0u);

  // These 17 characters fit the smallest QR code, 21 modules wide, which at 42 px makes 2 px per
  // module. A longer text could need more modules and move the spots checked below.
  const auto path = buildQrPath("https://a.io/abcd");
  ASSERT_TRUE(path.has_value());
  Canvas qr(42, 42);
  QrPathPainter{&*path}.paint(qr.cr, 42, 42);
  EXPECT_EQ(qr.pixel(1, 1), 0xFF000000u);  // the finder's corner module
  // A finder pattern is 7 modules wide, so x = 15 falls in module 7, the first one past it.
  EXPECT_EQ(qr.alpha(2 * 7 + 1, 1), 0);    // the light separator after it

  for (const auto kind : {EmptyIllustration::gifts, EmptyIllustration::news, EmptyIllustration::subscriptions}) {
    Canvas art(140, 140);
    EmptyIllustrationPainter{kind, {kRed, kBlue}}.paint(art.cr, 140, 140);
    EXPECT_GT(art.alpha(70, 70), 0);
    // The corner is about 96 px from the centre, while a disc within the 140 px square reaches 70
    // at most.
    EXPECT_EQ(art.alpha(2, 2), 0);  // outside the backdrop disc
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Every painter on one sheet, in the light and the dark palette, for a person to look at.
TEST(PainterSheet, EveryPainterInBothPalettes) {
  const std::filesystem::path dir = std::filesystem::path(QV_BINARY_DIR) / "test-shots" / "kit-painters";
  std::filesystem::create_directories(dir);
  const auto path = buildQrPath("https://quorvane.example/tv/AB12CD34");
  ASSERT_TRUE(path.has_value());
  for (const bool dark : {false, true}) {
    const AppPalette& p = dark ? AppPalette::dark() : AppPalette::light();
    Canvas c(480, 760);
    // A new surface is transparent, so the background goes down first and the painters'
    // translucent parts blend with it.
    setSourceArgb(c.cr, p.background);
    c.cr->paint();
    // Moves the origin to the painter's cell, since painters draw from (0, 0). Save and restore
    // keep one cell's translation, and any other context state a painter changes, from reaching
    // the next.
    auto at = [&](double x, double y, double w, double h, const auto& painter) {
      c.cr->save();
      c.cr->translate(x, y);
      painter.paint(c.cr, w, h);
      c.cr->restore();
    };
    const IllustrationColours art{p.inverseFill, p.textSecondary};
    at(10, 10, 140, 140, EmptyIllustrationPainter{EmptyIllustration::gifts, art});
    at(170, 10, 140, 140, EmptyIllustrationPainter{EmptyIllustration::news, art});
    at(330, 10, 140, 140, EmptyIllustrationPainter{EmptyIllustration::subscriptions, art});
    auto half = heldAt(0.5);
    auto third = heldAt(0.3);
    auto full = heldAt(1);
    at(10, 170, 24, 24, SpinnerRingPainter{p.textPrimary});
    at(50, 170, 15, 15, PulseHaloPainter{third.get(), p.success});
    at(80, 170, 120, 24, SkeletonPainter{half.get(), p.skeletonBase, p.skeletonHighlight, 6});
    at(220, 160, 110, 110, QrPathPainter{&*path});
    at(350, 160, 100, 100, PhotoCropMaskPainter{Argb{0x99000000}, p.textPrimary});
    at(10, 210, 160, 160, ConcentricRingsPainter{p.border});
    GlowModel idle{.busy = 0, .arcVisibility = 1, .headAngle = -0.6, .innerAngle = 2.0, .elapsedSeconds = 1.0};
    GlowModel busy{.busy = 1, .arcVisibility = 1, .headAngle = 1.2, .innerAngle = 0, .elapsedSeconds = 0.4};
    at(0, 380, 244, 244, ConnectGlowPainter{&idle, full.get(), p.success, p.warning, p.borderStrong});
    // The cell starts at 236 so that its 244 px end exactly at the sheet's 480; it overlaps the
    // first glow's square by 8 px.
    at(236, 380, 244, 244, ConnectGlowPainter{&busy, full.get(), p.success, p.warning, p.borderStrong});
    // Shares the busy glow's cell and comes after it, so the ripple lies on top.
    at(236, 380, 244, 244, ConnectRipplePainter{half.get(), p.success});
    using K = SlotKind;
    at(10, 640, 300, 22,
       SeatSlotsPainter{{{K::used, 2}, {K::free, 1}, {K::pending, 1}, {K::shared, 1}}, 3, false, p.textPrimary,
                        p.textMuted, p.textFaint, p.borderStrong, p.surfaceHigh});
    at(10, 680, 300, 22,
       SeatSlotsPainter{{{K::used, 3}, {K::free, 2}}, 0, true, p.textPrimary, p.textMuted, p.textFaint,
                        p.borderStrong, p.surfaceHigh});
    at(350, 640, 80, 80, UsageRingPainter{0.62, p.textPrimary, p.border});
    // Each run replaces the sheets of the run before.
    c.surface->write_to_png((dir / (dark ? "painters-dark.png" : "painters-light.png")).string());
  }
}

}  // namespace
}  // namespace qv
