// The "Talvik.SVGImage" and "Talvik.SVGShape" scripting types.
#pragma once

#include <lua.hpp>

namespace talvik {

class SVGImage;

void register_svg_image_type(lua_State* L);
void register_svg_shape_type(lua_State* L);

// A new image object with no image yet; the caller stores the image in the
// returned slot once it is built (so that a failed allocation leaks nothing).
SVGImage** push_svg_image_slot(lua_State* L);

}  // namespace talvik
