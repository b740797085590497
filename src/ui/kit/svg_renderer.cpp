#include "ui/kit/svg_renderer.h"

#include <librsvg/rsvg.h>

#include <mutex>

#include "shell/log/app_log.h"
#include "platform/dl/on_demand_library.h"

namespace qv {

namespace {

using NewFromFile = RsvgHandle* (*)(const gchar*, GError**);
using NewFromData = RsvgHandle* (*)(const guint8*, gsize, GError**);
using RenderDocument = gboolean (*)(RsvgHandle*, cairo_t*, const RsvgRectangle*, GError**);

// The order of the names is the order of the symbol indexes below.
enum Symbol : std::size_t { kNewFromFile, kNewFromData, kRenderDocument };

OnDemandLibrary& renderer() {
  static OnDemandLibrary library(kSvgRendererLibrary,
                                 {"rsvg_handle_new_from_file", "rsvg_handle_new_from_data", "rsvg_handle_render_document"});
  return library;
}

// Open, or says once in the log why not.
bool rendererReady() {
  static std::once_flag told;
  if (renderer().open()) return true;
  std::call_once(told, [] { appLogWrite("kit", "SVG icons are not drawn: " + renderer().error(), AppLogLevel::warning); });
  return false;
}

template <class F>
F function(Symbol which) {
  return reinterpret_cast<F>(renderer().symbol(which));
}

}  // namespace

::_RsvgHandle* svgHandleFromFile(const std::string& path) {
  if (!rendererReady()) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle = function<NewFromFile>(kNewFromFile)(path.c_str(), &error);
  g_clear_error(&error);
  return handle;
}

::_RsvgHandle* svgHandleFromData(std::string_view svg) {
  if (!rendererReady()) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle =
      function<NewFromData>(kNewFromData)(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  g_clear_error(&error);
  return handle;
}

void renderSvgDocument(::_RsvgHandle* handle, cairo_t* cr, double x, double y, double width, double height) {
  if (!handle || !rendererReady()) return;
  const RsvgRectangle viewport{x, y, width, height};
  GError* error = nullptr;
  function<RenderDocument>(kRenderDocument)(handle, cr, &viewport, &error);
  g_clear_error(&error);
}

std::string svgRendererError() { return renderer().error(); }

}  // namespace qv
