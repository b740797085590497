// The view in a real window on the test display, with the test application library loaded.
#include <gtest/gtest.h>

#include "engine/engine_test_bundle.h"

namespace qv::engine {
namespace {

using namespace qv::engine::testing;
using qv::test::pumpUntil;

// What held at the moment of the signal, copied by onFirstFrame because later main loop turns can
// change it. A probe without a bundle leaves paintedBefore false.
struct FirstFrameProbe {
  int count = 0;
  bool paintedBefore = false;
  bool windowMapped = false;
  GtkWidget* childAtFirstFrame = nullptr;
  const TestBundle* bundle = nullptr;
};

void onFirstFrame(QvEngineView* view, gpointer data) {
  auto* probe = static_cast<FirstFrameProbe*>(data);
  ++probe->count;
  probe->paintedBefore = probe->bundle && probe->bundle->has("painted");
  probe->windowMapped = gtk_widget_get_mapped(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  probe->childAtFirstFrame = gtk_bin_get_child(GTK_BIN(view));
}

// The pixel at the middle of a PNG written from a widget.
guint32 middlePixel(const std::string& png) {
  g_autoptr(GdkPixbuf) image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!image) return 0;
  // Rows are stepped by the rowstride, since they may be padded: in a 480 by 900 image this is row
  // 450, column 240.
  const guchar* p = gdk_pixbuf_get_pixels(image) + gdk_pixbuf_get_height(image) / 2 * gdk_pixbuf_get_rowstride(image) +
                    gdk_pixbuf_get_width(image) / 2 * gdk_pixbuf_get_n_channels(image);
  // Red, green and blue are packed as 0xRRGGBB and alpha is dropped, so bytes 33, 66, cc give
  // 0x3366cc. An unreadable file gives 0, which matches none of the colours expected below.
  return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
}

TEST(EngineView, TheWindowAppearsWithTheFrameThatFirstPaintsTheApplicationsRoot) {
  TestBundle bundle;
  // Must exist before the entry runs: the test counts on no root being painted until it is
  // removed.
  bundle.put("hold");
  qv::test::TestWindow window(480, 900);
  QvEngineView* view = bundle.newView({"--autostart", "quorvane://add?x=1"});
  FirstFrameProbe probe;
  probe.bundle = &bundle;
  g_signal_connect(view, "first-frame", G_CALLBACK(onFirstFrame), &probe);
  window.setChild(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Realizing the view queues the application's entry and realizes the window with it, but maps
  // nothing, so the window can still be checked as hidden.
  gtk_widget_realize(GTK_WIDGET(view));

  // The entry runs from the main loop after realize, with the arguments and the bundle's paths.
  ASSERT_TRUE(pumpUntil([&] { return bundle.has("entries"); }));
  EXPECT_EQ(bundle.read("entries"), "--autostart\tquorvane://add?x=1\n");
  const AppHost& host = appHostOf(qv_engine_view_get_engine(view));
  EXPECT_EQ(host.assetsDir, bundle.dir() + "/data/" QV_ASSET_FOLDER "/assets");
  EXPECT_EQ(host.view, GTK_WIDGET(view));
  // Runs what is already queued, so that a first frame sent too early would be counted.
  qv::test::pumpPending();
  EXPECT_EQ(probe.count, 0);
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(window.window())));

  bundle.remove("hold");
  ASSERT_TRUE(pumpUntil([&] { return probe.count > 0; }));
  // The view showed the window with the root, which it painted in the view itself.
  EXPECT_TRUE(probe.paintedBefore);
  EXPECT_TRUE(probe.windowMapped);
  ASSERT_NE(probe.childAtFirstFrame, nullptr);
  EXPECT_TRUE(GTK_IS_DRAWING_AREA(probe.childAtFirstFrame));
  EXPECT_EQ(gtk_widget_get_parent(probe.childAtFirstFrame), GTK_WIDGET(view));
  EXPECT_TRUE(qv_engine_view_has_first_frame(view));

  const std::string png = bundle.dir() + "/view.png";
  ASSERT_TRUE(qv::test::writeWidgetPng(GTK_WIDGET(view), png));
  EXPECT_EQ(middlePixel(png), 0x3366ccu);  // the test application's colour
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view), &a);
  EXPECT_EQ(a.width, 480);
  EXPECT_EQ(a.height, 900);

  // A later root replaces the first at once, and no second first frame comes.
  GtkWidget* label = gtk_label_new("second root");
  qv_engine_view_set_root(view, label);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(view)), label);
  // Once the first frame is out, set_root only swaps the child; pumping gives a wrong second
  // signal the chance to arrive.
  qv::test::pumpPending();
  EXPECT_EQ(probe.count, 1);
}

// With no library to load, runApplication fails and no root is set, so start_application emits the
// signal itself.
TEST(EngineView, WithoutAnApplicationTheFirstFrameStillComesOverTheBackground) {
  TestBundle bundle(/*withApp=*/false);
  qv::test::TestWindow window(200, 100);
  QvEngineView* view = bundle.newView();
  GdkRGBA colour;
  gdk_rgba_parse(&colour, "#204060");
  qv_engine_view_set_background_color(view, &colour);
  FirstFrameProbe probe;
  g_signal_connect(view, "first-frame", G_CALLBACK(onFirstFrame), &probe);
  window.setChild(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(GTK_WIDGET(view));
  ASSERT_TRUE(pumpUntil([&] { return probe.count > 0; }));
  EXPECT_EQ(probe.childAtFirstFrame, nullptr);
  // The view shows its window only when it gets a root, so here the test has to do it, as an
  // embedder would.
  ASSERT_TRUE(window.showAndWait());
  const std::string png = bundle.dir() + "/empty.png";
  ASSERT_TRUE(qv::test::writeWidgetPng(GTK_WIDGET(view), png));
  EXPECT_EQ(middlePixel(png), 0x204060u);
}

TEST(EngineView, ReplacingARootBeforeTheFirstFrameKeepsTheApplicationsWidgets) {
  struct Case {
    const char* name;
    bool sameRootTwice;
  };
  for (const auto& c : {Case{"another root", false}, Case{"the same root again", true}}) {
    SCOPED_TRACE(c.name);
    TestBundle bundle(/*withApp=*/false);
    qv::test::TestWindow window(300, 200);
    QvEngineView* view = bundle.newView();
    FirstFrameProbe probe;
    g_signal_connect(view, "first-frame", G_CALLBACK(onFirstFrame), &probe);
    window.setChild(GTK_WIDGET(view));
    // The test's own reference keeps the label alive after the view lets go of it, so its parent
    // can still be read at the end.
    GtkWidget* first = GTK_WIDGET(g_object_ref_sink(gtk_label_new("first")));
    bool firstDestroyed = false;
    g_signal_connect(first, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                     &firstDestroyed);
    GtkWidget* second = c.sameRootTwice ? first : gtk_label_new("second");
    // Both roots come before the view is realized, so the frame clock is watched only from the
    // realize below. Giving the same root twice drops and retakes the view's reference and draw
    // handler but leaves the child in place.
    qv_engine_view_set_root(view, first);
    qv_engine_view_set_root(view, second);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(view));
    // The application fails to start here too, but a root is already set, so the signal has to
    // come from painting it.
    ASSERT_TRUE(pumpUntil([&] { return probe.count > 0; }));
    EXPECT_EQ(probe.childAtFirstFrame, second);
    // Given before the view was realized, the root still brings the window up with it.
    EXPECT_TRUE(probe.windowMapped);
    EXPECT_FALSE(firstDestroyed);
    EXPECT_EQ(gtk_widget_get_parent(first), c.sameRootTwice ? GTK_WIDGET(view) : nullptr);
    // The window outlives the flag, and in the same-root case destroys the label with it, so the
    // handler must be gone before the flag is.
    g_signal_handlers_disconnect_by_data(first, &firstDestroyed);
    g_object_unref(first);
  }
}

}  // namespace
}  // namespace qv::engine
