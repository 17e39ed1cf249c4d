#pragma once
// Set-up and drawing of a primitive: SetupPrimitive prepares the scan conversion, the plane
// functions for depth and texture coordinates, and installs the draw operation with the span fetch,
// span write and edge kernels (span_kernels.h) that suit the primitive; DrawPrimitive then draws it.
#include <cstdint>

#include "graphics/render_context.h"

// 0 ready (call DrawPrimitive), 3 for a texture that is not a full 32-bit buffer, a billboard
// without an image, or a context without a 32-bit target; a billboard gives the blit preparation's
// result.
ResultCode SetupPrimitive(RenderContext* rc, Primitive* primitive);
// Calls the installed draw operation.
ResultCode DrawPrimitive(RenderContext* rc);

// Draw operations.
ResultCode DrawUnprepared(RenderContext* rc);  // returns 1
ResultCode DrawNothing(RenderContext* rc);     // returns 0
ResultCode DrawImageBlit(RenderContext* rc);
ResultCode RasterizePolygon(RenderContext* rc);
ResultCode RasterizeShadedPolygon(RenderContext* rc);
