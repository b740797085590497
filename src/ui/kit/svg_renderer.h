#pragma once
// SVG documents drawn with librsvg, which is opened the first time a document is read (see
// platform/dl/on_demand_library.h). A renderer that cannot be opened reads no document: the callers draw
// nothing, as for an unreadable file, and the app log says why, once.
//
//   RsvgHandle* h = svgHandleFromFile(path);   // null: unreadable, or no renderer
//   renderSvgDocument(h, cr->cobj(), x, y, size, size);
//   g_object_unref(h);

#include <cairo.h>

#include <string>
#include <string_view>

struct _RsvgHandle;

namespace qv {

// The soname the client opens; a build for another system can name another one.
inline constexpr const char* kSvgRendererLibrary = "librsvg-2.so.2";

::_RsvgHandle* svgHandleFromFile(const std::string& path);
::_RsvgHandle* svgHandleFromData(std::string_view svg);
// Draws the whole document into the viewport, keeping its aspect. Nothing for a null handle.
void renderSvgDocument(::_RsvgHandle* handle, cairo_t* cr, double x, double y, double width, double height);

// Why the renderer cannot be used: empty once it is open. Opens it when not yet done.
std::string svgRendererError();
// Opens the renderer now, on the main loop (a failure is logged once); true when it draws. Work
// that renders off the main loop asks this first.
bool svgRendererAvailable();

}  // namespace qv
