#pragma once
// The software polygon renderer: a plain record that begins with its operation table, lives in a
// private heap and is bound to a target image (and optionally a 32-bit depth image) with a
// projection. Primitives (polygons, textured planes, billboards) go through the pipeline
// (primitive.h: create, clip, light, project, sort), are set up for drawing (rasterize.h) and drawn
// row by row by the span kernels (span_kernels.h). The operations that have a plain and an SSE form
// are chosen from the processor-feature word at creation and at every attach; the kernels that
// draw a primitive are chosen when it is set up.
#include <cstdint>

#include "codec/image_info.h"
#include "graphics/draw_context.h"
#include "graphics/image_buffer.h"
#include "stdlib/heap.h"
#include "stdlib/result_code.h"

// Options.
constexpr uint32_t RENDER_EDGE_ANTIALIAS = 1;
constexpr uint32_t RENDER_BILINEAR = 2;

// Light kinds of a light record.
constexpr uint32_t LIGHT_FOG = 0;
constexpr uint32_t LIGHT_AMBIENT = 1;
constexpr uint32_t LIGHT_DIRECTIONAL = 2;
constexpr uint32_t LIGHT_POINT = 4;

// Primitive kinds and flags (word 0 of a descriptor and of a primitive record). A polygon's word is
// a combination of the three flags; a plane and a billboard have their own values.
constexpr uint32_t PRIMITIVE_NORMALS = 1;   // per-vertex normals
constexpr uint32_t PRIMITIVE_TEXTURED = 2;  // texture coordinates per vertex
constexpr uint32_t PRIMITIVE_COLORS = 4;    // per-vertex colour pairs
constexpr uint32_t PRIMITIVE_PLANE = 10;
constexpr uint32_t PRIMITIVE_BILLBOARD = 256;

// Material flags.
constexpr uint32_t MATERIAL_LIGHTING = 0xFF;
constexpr uint32_t MATERIAL_TILE = 0x100;
constexpr uint32_t MATERIAL_ALPHA_MASK = 0x200;
constexpr uint32_t MATERIAL_BILINEAR = 0x400;
constexpr uint32_t MATERIAL_TEXTURED = 0x1000;
constexpr uint32_t MATERIAL_ENVIRONMENT = 0x2000;          // with the material's texture record
constexpr uint32_t MATERIAL_CONTEXT_ENVIRONMENT = 0x4000;  // with the context's environment texture
constexpr uint32_t MATERIAL_CULL_BACK = 0x10000;
constexpr uint32_t MATERIAL_NO_DEPTH = 0x20000;

// ShapeParameters flags.
constexpr uint32_t SHAPE_KEEP_DEPTH = 0x04;
constexpr uint32_t SHAPE_POINT_LIST = 0x10;
constexpr uint32_t SHAPE_AT_FOCAL_DEPTH = 0x20;
constexpr uint32_t SHAPE_CENTRE_RELATIVE = 0x40;
constexpr uint32_t SHAPE_MATERIAL_BITS = 0x700;

// The depth written into the scratch row before each span: farther than anything drawn.
constexpr uint32_t RENDER_FAR_DEPTH = 0x7F000000;

struct RenderContext;
struct Primitive;

// A point (x, y, z) in camera space lands at (x * focal / z + centreX, y * focal / z + centreY).
struct ProjectionParameters {
    float centreX;
    float centreY;
    float focal;
};

// Two colours, bytes blue, green, red and a fourth byte: the multiply colour (what a texture is
// modulated with; for an untextured primitive the part of the background that shows through) and
// the add colour (added to the result; the fill colour of an untextured primitive).
struct ColorPair {
    uint32_t multiply;
    uint32_t add;
};

// Three image pairs (image and second image): the spherical map, the planar map for directions
// with y at least 0 and the planar map for directions with negative y.
struct EnvironmentTexture {
    const ImageBuffer* images[6];
};

// Eight 32-bit words per light.
struct LightRecord {
    uint32_t kind;      // LIGHT_*; other kinds are skipped
    uint32_t color;     // blue, green, red
    float value;        // fog distance (fog), intensity (directional, point)
    uint32_t reserved;  // not read
    float vector[3];    // direction (directional) or position (point), camera space
    uint32_t reserved2;
};

struct TextureRecord {
    const ImageBuffer* image;
    const ImageBuffer* secondImage;
    float distanceThreshold;  // beyond this centroid depth the far pair is used
    int32_t levelShift;       // the far images are 2^shift times smaller
    const ImageBuffer* farImage;
    const ImageBuffer* farSecondImage;
};

struct Material {
    uint32_t flags;  // MATERIAL_*
    uint32_t reserved;
    ColorPair colors;  // for every vertex when the descriptor gives none
    union {
        TextureRecord texture;
        EnvironmentTexture environment;  // with MATERIAL_ENVIRONMENT
    };
    uint32_t word10;      // kept with a textured primitive; not used in drawing
    int32_t secondFade;   // the second texture is added at weight 256 - fade (at least 0)
    float emissive;       // light added to every channel
    float diffuse;        // factor x 256
    float specular;       // factor x 256
    uint32_t reserved15;  //
    int32_t fade;         // 0 none .. 256; the shape material keeps the shape's transparency here
    int32_t angleFade;    //
};

// One vertex of a polygon descriptor: the position (4 floats), the normal (4 floats, with
// PRIMITIVE_NORMALS, or the direction environment mapping reflects about), and the texture
// coordinates or, with PRIMITIVE_COLORS, the colour pair.
struct PrimitiveVertex {
    const float* position;
    const float* normal;
    union {
        float uv[2];
        ColorPair colors;
    };
};

// The input of CreatePrimitive.
struct PrimitiveDescriptor {
    uint32_t kind;  // polygon flags, PRIMITIVE_PLANE or PRIMITIVE_BILLBOARD
    const Material* material;
    // Polygon.
    int32_t vertexCount;
    const PrimitiveVertex* vertices;
    // Plane: origin, U and V axes (4 floats each), fog density (1 / fog distance; 0 none), fog colour.
    const float* origin;
    const float* uAxis;
    const float* vAxis;
    float fogDensity;
    uint32_t fogColor;
    // Billboard: position (4 floats), size (width, height), origin in the image, transparency,
    // rotation (radians), image (null: the material's).
    const float* position;
    const float* size;
    float originX;
    float originY;
    int32_t transparency;
    float rotation;
    const ImageBuffer* image;
};

// A primitive record, from the context's stack heap.
struct Primitive {
    uint32_t kind;
    int32_t transparency;  // 0 .. 256
    const ImageBuffer* image;
    const ImageBuffer* secondImage;
    float rotation;        // billboard
    float screenPoint[2];  // billboard's projected position
    uint32_t word10;       // a textured polygon's copy of the material's words 10 and 11
    int32_t secondFade;
    // Texture plane of a plane or textured polygon: texture point (u, v) lies at origin + u*U + v*V.
    // A billboard holds its projected size in textureOrigin[0..1] and its image origin in [2..3].
    float textureOrigin[4];
    float textureU[4];
    float textureV[4];
    float fogDensity;  // plane
    uint32_t fogColor;
    const Material* material;
    float plane[4];     // nx, ny, nz, d: n.p + d = 0, unit n
    float centroid[4];  // the billboard's position
    int32_t vertexCount;
    int32_t capacity;  // vertices the arrays hold
    float (*positions)[4];
    float (*normals)[4];
    int32_t litCount;
    float (*screen)[2];
    ColorPair* colors;
};

// The request of PrepareShape2D (see the flags above).
struct ShapeParameters {
    uint32_t flags;
    uint32_t transparency;  // 0 opaque .. 256 invisible
    uint32_t multiplyColor;
    uint32_t addColor;
    const ImageBuffer* texture;  // 32 bits per pixel, or null for a plain coloured shape
    const ImageBuffer* secondTexture;
    uint32_t word10;
    int32_t secondFade;
    // Point-list mode.
    float position[3];
    float originX;
    float originY;
    int32_t pointCount;   // fewer than 3: the whole texture rectangle
    const float* points;  // pairs, source coordinates
    const ColorPair* pointColors;
    const float* matrix;  // 4x4, applied to the points, or null
    // Vertex mode.
    int32_t vertexCount;
    const float* vertices;  // four floats each: x, y, z and one not read
    const float* textureCoordinates;
    const ColorPair* vertexColors;
};

// Operation table; every entry takes the context first.
struct RenderContextOperations {
    ResultCode (*Destroy)(RenderContext* rc);
    ResultCode (*Attach)(RenderContext* rc, ImageInfo* target, const ImageRect* clip, ImageInfo* depth,
                         const ProjectionParameters* projection);
    DrawContext* (*GetDrawContext)(RenderContext* rc);
    uint32_t (*GetOptions)(RenderContext* rc);
    ResultCode (*SetOptions)(RenderContext* rc, uint32_t options);
    ResultCode (*SetTransform)(RenderContext* rc, const float* matrix, const float* translation, const float* scale);
    ResultCode (*TransformPoints)(RenderContext* rc, float* output, const float* input, int32_t count);
    ResultCode (*SetDepthRange)(RenderContext* rc, float nearDepth, float farDepth);
    ResultCode (*SetCamera)(RenderContext* rc, const float* rotation, const EnvironmentTexture* environment);
    ResultCode (*SetLights)(RenderContext* rc, uint32_t reserved, int32_t count, const LightRecord* lights);
    Primitive* (*CreatePrimitive)(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* descriptor);
    Primitive* (*TransformPrimitive)(RenderContext* rc, StackHeapHandle heap, Primitive* primitive);
    ResultCode (*ApplyPrimitiveColor)(RenderContext* rc, Primitive* primitive, const ColorPair* pair,
                                      int32_t transparency);
    ResultCode (*GetPrimitivesBounds)(RenderContext* rc, ImageRect* output, Primitive* const* primitives,
                                      int32_t count);
    ResultCode (*LightVertex)(RenderContext* rc, const Material* material, const float* normal, const float* position,
                              ColorPair* pair);
    ResultCode (*ProjectVertices)(RenderContext* rc, float* output, const float* input, int32_t count);
    ResultCode (*SortPrimitives)(RenderContext* rc, Primitive** primitives, int32_t count, uint32_t mode);
    ResultCode (*SetupPrimitive)(RenderContext* rc, Primitive* primitive);
    ResultCode (*PrepareShape2D)(RenderContext* rc, const ShapeParameters* shape);
    ResultCode (*DrawPrimitive)(RenderContext* rc);
    void (*SpanFetch)(RenderContext* rc);
    void (*SpanWrite)(RenderContext* rc);
    void (*EdgeAntialiasPass)(RenderContext* rc);
};

// Light tables: groups of four lights, each group four x, four y, four z, four intensities and
// four colours.
struct LightGroup {
    float x[4];
    float y[4];
    float z[4];
    float intensity[4];
    uint32_t color[4];
};

// What SetupPrimitive prepares for the draw operation and the span kernels.
struct RasterState {
    ImageInfo targetView;
    ImageInfo depthView;
    ImageInfo textureView;
    ImageInfo secondView;
    int32_t depthRowStep;  // bytes; 0 over the scratch row
    uint8_t* targetRow;
    uint8_t* depthRow;
    int32_t textureWidth;
    int32_t textureHeight;
    int32_t widthMask;
    int32_t heightMask;
    bool hasSecond;
    int32_t secondWidthMask;
    int32_t secondHeightMask;
    int32_t secondWeight;
    int32_t transparency;
    bool sse;                 // the kernels installed are the SSE forms
    uint8_t sourceTone[256];  // c * (256 - t) / 256
    uint8_t targetTone[256];  // c * t / 256
    // Plane functions at pixel (x, y): q = q0 + qx x + qy y, likewise a and b.
    double q0, qx, qy, a0, ax, ay, b0, bx, by;
    float s;   // 1 / N_k
    float K;   // depth = K / q
    float Ny;  // y coefficient of q, for the depth step along y
    float fogDensity256;
    uint32_t fogColor;
    // The plane functions at the current row's leftEven and their steps along x.
    float rowQ, rowA, rowB;
    float stepQ, stepA, stepB;
    // The current row.
    int32_t row;
    int32_t left;
    int32_t right;
    int32_t leftEven;
    int32_t rightEven;
    int32_t leftCoverage;
    int32_t rightCoverage;
    int16_t color[8];  // 9.7 fixed point at leftEven: multiply b, g, r, 0, add b, g, r, 0
    int16_t step[8];
    float bias;           // what the SSE opaque write added to the stored depths of the span
    int32_t lastWritten;  // last pixel of the span the write drew, or left - 1
    ImageRect clip;
};

struct alignas(16) RenderContext {
    RenderContextOperations ops;
    DrawContext draw;  // embedded; its Destroy and SetTarget do nothing (the render context owns both)
    float matrix[3][3];
    float translation[3];
    alignas(16) float columns[4][4];  // the matrix in column order with the translation, for the SSE form
    ProjectionParameters projection;
    uint32_t options;
    float nearDepth;
    float farDepth;
    float camera[3][3];  // inverse of the camera's rotation
    EnvironmentTexture environment;
    int32_t ambient[3];  // red, green, blue sums
    int32_t directionalCount;
    LightGroup* directional;
    void* directionalBlock;
    int32_t pointCount;
    LightGroup* point;
    void* pointBlock;
    uint32_t fogColor;
    float fogFactor;  // 256 / fog distance; 0 no fog
    int32_t* sortKeys;
    int32_t sortCapacity;
    uint32_t* depthScratch;  // one entry per target column plus 16
    void* depthScratchBlock;
    uint32_t* spanBuffer;  // three words per target column plus 48
    void* spanBufferBlock;
    int32_t spanBufferWords;
    StackHeapHandle stackHeap;
    Material shapeMaterial;
    bool hideDepth;  // set-up ignores the depth image (shapes drawn without SHAPE_KEEP_DEPTH)
    bool setupSse;   // the SSE forms were chosen at the last attach
    RasterState raster;
    HeapHandle heap;
    void* block;  // the heap block the record was aligned in
};

// A new context, or null when memory runs out.
RenderContext* CreateRenderContext();

// The fixed operations (also reachable through the table).
ResultCode DestroyRenderContext(RenderContext* rc);
// Binds the target, the inclusive clip rectangle (null: the whole target), the depth image (32-bit,
// of the target's size, or null) and the projection. 1 when the drawing context refuses the target
// (then nothing draws until a valid attach), 3 for a null or non-finite projection.
ResultCode AttachRenderContext(RenderContext* rc, ImageInfo* target, const ImageRect* clip, ImageInfo* depth,
                               const ProjectionParameters* projection);
ResultCode SetRenderDepthRange(RenderContext* rc, float nearDepth, float farDepth);
ResultCode SetRenderCamera(RenderContext* rc, const float* rotation, const EnvironmentTexture* environment);
ResultCode SetRenderLights(RenderContext* rc, uint32_t reserved, int32_t count, const LightRecord* lights);

// The two forms of the variant entries that live with the context.
ResultCode SetTransformPlain(RenderContext* rc, const float* matrix, const float* translation, const float* scale);
ResultCode SetTransformSse(RenderContext* rc, const float* matrix, const float* translation, const float* scale);
ResultCode TransformPointsPlain(RenderContext* rc, float* output, const float* input, int32_t count);
ResultCode TransformPointsSse(RenderContext* rc, float* output, const float* input, int32_t count);
// Output points are two floats each (screen x, y); input points four floats.
ResultCode ProjectVerticesPlain(RenderContext* rc, float* output, const float* input, int32_t count);
ResultCode ProjectVerticesSse(RenderContext* rc, float* output, const float* input, int32_t count);

// Fills the eight variant entries of the table from the processor-feature word.
void ChooseRenderForms(RenderContext* rc);
