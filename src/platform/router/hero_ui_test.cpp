// Shared elements flying between pages of a real router in a real window: the flight's bounds
// run from the leaving element's place to the arriving one's, both stay hidden until it lands,
// and nothing flies under reduced motion, for an element that may not fly, or across tags.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/anim/animation_scale.h"
#include "platform/router/hero.h"
#include "platform/router/router.h"
#include "support/gtk_test.h"

namespace qv::router {
namespace {

using namespace std::chrono_literals;

// A page with one marked square of `size` at (`x`, `y`).
struct HeroPage {
  std::string tag;
  int x, y, size;
  std::function<bool()> mayFly;
};

class HeroTest : public ::testing::Test {
 public:
  void SetUp() override { anim::resetAnimationScaleForTests(); }
  void TearDown() override {
    router.reset();
    anim::resetAnimationScaleForTests();
  }

  void open(HeroPage home, HeroPage profile) {
    pages = {{"/", home}, {"/profile", profile}};
    RouterConfig config;
    for (const auto& [path, spec] : pages) {
      config.routes.push_back(Route{.path = path, .kind = PageKind::plain, .builder = [this](const RouteState& s) {
                                      return build(pages.at(s.fullPath));
                                    }});
    }
    router = std::make_unique<Router>(std::move(config));
    window.setChild(GTK_WIDGET(router->view().gobj()));
    ASSERT_TRUE(window.showAndWait());
  }
  Gtk::Widget* build(const HeroPage& spec) {
    auto* fixed = Gtk::manage(new Gtk::Fixed());
    auto* square = Gtk::manage(new Gtk::DrawingArea());
    square->set_size_request(spec.size, spec.size);
    square->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
      cr->set_source_rgb(0.8, 0.2, 0.2);
      cr->paint();
      return true;
    });
    markHero(*square, spec.tag, spec.mayFly);
    fixed->put(*square, spec.x, spec.y);
    fixed->show_all();
    heroes.push_back(square);
    return fixed;
  }
  Gtk::Overlay& overlay() { return dynamic_cast<Gtk::Overlay&>(router->view()); }
  HeroFlight* flight() { return HeroFlight::over(overlay()); }

  test::TestWindow window{480, 600, "qv-hero"};
  std::map<std::string, HeroPage> pages;
  std::vector<Gtk::Widget*> heroes;
  std::unique_ptr<Router> router;
};

// Follows a flight to its landing and returns every bounds it was drawn at; a shot of the
// window about half way when `shot` is given.
std::vector<Gdk::Rectangle> followFlight(HeroTest& t, HeroFlight* f, const char* shot = nullptr) {
  std::vector<Gdk::Rectangle> seen;
  bool shotTaken = shot == nullptr;
  test::pumpUntil(
      [&] {
        if (HeroFlight::over(t.overlay()) != f) return true;
        if (f->tookOff()) seen.push_back(f->currentBounds());
        if (!shotTaken && f->progress() > 0.4) {
          shotTaken = true;
          test::writeWidgetPng(GTK_WIDGET(t.window.window()), test::shotsDirectory("router") + "/" + shot + ".png");
        }
        return false;
      },
      20s);
  return seen;
}

TEST_F(HeroTest, TheElementFliesFromTheLeavingPlaceToTheArrivingOneAndBackOnPop) {
  open({"account-avatar", 20, 20, 40}, {"account-avatar", 180, 300, 120});
  ASSERT_TRUE(test::pumpUntil([&] { return heroes.size() == 1 && heroes[0]->get_mapped(); }));
  // Slowed five times, so that a loaded machine still draws frames in between.
  anim::setAnimationScale(5);
  router->push("/profile");
  auto* f = flight();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(heroes.size(), 2u);
  EXPECT_EQ(heroes[0]->get_opacity(), 0);
  EXPECT_EQ(heroes[1]->get_opacity(), 0);
  const auto seen = followFlight(*this, f, "hero-flight-half-way");
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().get_x(), 20);
  EXPECT_EQ(seen.front().get_width(), 40);
  EXPECT_EQ(seen.back().get_x(), 180);
  EXPECT_EQ(seen.back().get_y(), 300);
  EXPECT_EQ(seen.back().get_width(), 120);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Gdk::Rectangle& r) {
    return r.get_x() > 20 && r.get_x() < 180 && r.get_width() > 40 && r.get_width() < 120;
  })) << "drawn on the way";
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].get_x(), seen[i - 1].get_x());
  EXPECT_EQ(heroes[0]->get_opacity(), 1);
  EXPECT_EQ(heroes[1]->get_opacity(), 1);

  // Back: the profile page goes at once, its element is drawn on the way home.
  ASSERT_TRUE(router->pop());
  auto* back = flight();
  ASSERT_NE(back, nullptr);
  const auto home = followFlight(*this, back);
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.back().get_x(), 20);
  EXPECT_EQ(home.back().get_width(), 40);
  EXPECT_EQ(heroes[0]->get_opacity(), 1);
}

TEST_F(HeroTest, NothingFliesUnderReducedMotionForAnElementThatMayNotOrAcrossTags) {
  struct Case {
    const char* what;
    double scale;
    std::string otherTag;
    bool mayFly;
  };
  const Case cases[] = {
      {"reduced motion", 0, "account-avatar", true},
      {"an element that may not fly", 1, "account-avatar", false},
      {"another tag", 1, "other", true},
  };
  for (const auto& c : cases) {
    heroes.clear();
    router.reset();
    anim::setAnimationScale(c.scale);
    open({"account-avatar", 20, 20, 40}, {c.otherTag, 180, 300, 120, [&] { return c.mayFly; }});
    ASSERT_TRUE(test::pumpUntil([&] { return heroes.size() == 1 && heroes[0]->get_mapped(); })) << c.what;
    router->push("/profile");
    EXPECT_EQ(flight(), nullptr) << c.what;
    ASSERT_EQ(heroes.size(), 2u) << c.what;
    EXPECT_EQ(heroes[1]->get_opacity(), 1) << c.what;
    anim::resetAnimationScaleForTests();
  }
}

TEST_F(HeroTest, ADestinationThatNeverGetsAPlaceEndsTheFlightWithBothElementsShown) {
  // A 1 × 1 element never has bounds a flight can land on.
  open({"account-avatar", 20, 20, 40}, {"account-avatar", 180, 300, 1});
  ASSERT_TRUE(test::pumpUntil([&] { return heroes.size() == 1 && heroes[0]->get_mapped(); }));
  router->push("/profile");
  ASSERT_NE(flight(), nullptr);
  ASSERT_EQ(heroes.size(), 2u);
  ASSERT_TRUE(test::pumpUntil([&] { return flight() == nullptr; }, 10s));
  EXPECT_EQ(heroes[0]->get_opacity(), 1);
  EXPECT_EQ(heroes[1]->get_opacity(), 1);
}

}  // namespace
}  // namespace qv::router
