// Outlines in the builder's double precision: their bounds, their move into
// drawing space, and the viewBox fit.
#pragma once

#include <string>
#include <vector>

#include "svg/SvgDocument.h"
#include "svg/SvgPathData.h"
#include "svg/SvgTransform.h"

namespace talvik::svg_build {

// Beyond this a coordinate is hostile or broken; outlines that reach it are left out.
constexpr double MAX_COORDINATE = 1e9;

// Tight bounds of cubic paths: the end points plus the extremes inside each segment.
void add_cubic_bounds(const double* p, double b[4]);
// The bounds of every outline; false when there is none.
bool path_bounds(const std::vector<SvgSubpath>& paths, double b[4]);
// The viewBox onto width x height as preserveAspectRatio (par; null is
// xMidYMid meet) asks.
SvgMatrix view_box_transform(const double vb[4], const std::string* par, double width, double height);
// The four numbers of a viewBox attribute; false unless both sizes are positive.
bool parse_view_box(const std::string* text, double vb[4]);
// Transforms outlines into drawing space and adds their tight bounds to b;
// outlines that leave the finite range never reach the model.
void place_paths(std::vector<SvgSubpath>& in, const SvgMatrix& m, std::vector<SvgPath>& out, double b[4]);

}  // namespace talvik::svg_build
