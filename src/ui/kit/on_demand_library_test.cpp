/*
 * Checks loading a shared library at run time, then a renderer that depends on such a library. The
 * first test runs a table of good and failing cases through open, error and symbol; the second
 * rasterises a tiny SVG into memory and samples pixels, so a wrong scale or offset shows as a
 * wrong colour.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <glib-object.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/on_demand_library.h"
#include "ui/kit/svg_renderer.h"

namespace qv {
namespace {

TEST(OnDemandLibrary, OpensOnceAndNamesWhatIsMissing) {
  struct Case {
    const char* soname;
    std::vector<std::string> symbols;
    bool opens;
    std::string error;  // the start of the error text
  };
  // An empty symbol list still opens, and one absent function among present ones fails the whole
  // library.
  const std::vector<Case> cases = {
      {"libc.so.6", {"strlen", "memcpy"}, true, ""},
      {"libc.so.6", {}, true, ""},
      {"libqv-no-such-library.so.0", {"strlen"}, false, "cannot open libqv-no-such-library.so.0: "},
      {"libc.so.6", {"strlen", "qv_no_such_function"}, false, "libc.so.6 has no qv_no_such_function"},
  };
  for (const auto& c : cases) {
    OnDemandLibrary library(c.soname, c.symbols);
    EXPECT_EQ(library.open(), c.opens) << c.soname;
    // rfind from position 0 is a prefix test, because the system's own wording may follow. An
    // empty prefix matches anything, hence the stricter check below for successes.
    EXPECT_EQ(library.error().rfind(c.error, 0), 0u) << library.error();
    if (c.error.empty()) {
      EXPECT_TRUE(library.error().empty()) << library.error();
    }
    // A second call answers the same without trying again.
    EXPECT_EQ(library.open(), c.opens) << c.soname;
    if (c.opens && !c.symbols.empty()) {
      // RTLD_NOLOAD yields a handle only if the library is already in the process, so this also
      // proves that open() loaded it. The handle counts as a reference, which dlclose gives back.
      void* self = dlopen(c.soname, RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(self, nullptr);
      for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        EXPECT_EQ(library.symbol(i), dlsym(self, c.symbols[i].c_str())) << c.symbols[i];
      }
      dlclose(self);
    }
  }
}

TEST(SvgRenderer, ReadsAndDrawsDocumentsThroughTheOpenedLibrary) {
  EXPECT_EQ(svgRendererError(), "");
  const std::string square =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" viewBox=\"0 0 10 10\">"
      "<rect x=\"0\" y=\"0\" width=\"5\" height=\"10\" fill=\"#00FF00\"/></svg>";
  auto* handle = svgHandleFromData(square);
  ASSERT_NE(handle, nullptr);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 40, 20);
  auto cr = Cairo::Context::create(surface);
  // A square document in a wide viewport: contained and centred, so it spans x 10..30.
  renderSvgDocument(handle, cr->cobj(), 0, 0, 40, 20);
  g_object_unref(handle);
  surface->flush();
  // The stride is in bytes and a pixel takes four, read as one native-endian ARGB word.
  const auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride() + x * 4);
  };
  // The scale is 2, so the green half covers x 10 to 20: 5 lies outside the document, 14 in the
  // green, 25 in its empty half.
  EXPECT_EQ(pixel(5, 10), 0u);
  EXPECT_EQ(pixel(14, 10), 0xFF00FF00u);
  EXPECT_EQ(pixel(25, 10), 0u);
  // Nothing to draw and nothing to read: no crash, no handle.
  renderSvgDocument(nullptr, cr->cobj(), 0, 0, 40, 20);
  EXPECT_EQ(svgHandleFromFile("/nonexistent/qv-icon.svg"), nullptr);
  EXPECT_EQ(svgHandleFromData("not svg at all"), nullptr);
}

}  // namespace
}  // namespace qv
