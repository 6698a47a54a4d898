#include "picture/ImageSurface.h"

namespace talvik {

// Only starting to draw on a finished surface tells it apart.
bool surface_is_finished(cairo_surface_t* surface) {
    cairo_t* probe = cairo_create(surface);
    bool finished = cairo_status(probe) == CAIRO_STATUS_SURFACE_FINISHED;
    cairo_destroy(probe);
    return finished;
}

}  // namespace talvik
