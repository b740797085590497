#include <gtest/gtest.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <glib-object.h>

#include <cstdint>
#include <string>

#include "ui/kit/svg_renderer.h"

namespace qv {
namespace {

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
  const auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride() + x * 4);
  };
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
