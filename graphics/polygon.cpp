#include "graphics/polygon.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec/float_convert.h"
#include "stdlib/processor.h"

namespace {

// A vertex during clipping: position and the eight attribute bytes (two colours).
struct alignas(16) ClipVertex {
    float x;
    float y;
    uint8_t a[8];
};
static_assert(sizeof(ClipVertex) == 16);

// 1/n for edge lengths below 256 rows; longer edges divide.
const std::array<float, 256> kReciprocal = [] {
    std::array<float, 256> t{};
    for (int n = 1; n < 256; ++n) t[size_t(n)] = 1.0f / float(n);
    return t;
}();

inline float Reciprocal(int32_t n) { return n < 256 ? kReciprocal[size_t(n)] : 1.0f / float(n); }

// The clip box in pixels and rows, after the request was checked and cut to what a span table
// and 16.16 positions can hold.
struct ClipBox {
    int32_t left, top, right, bottom;
};

// Checks the request and copies the vertices; false when it draws nothing. The clip rows are cut
// to the table's rows and the columns to 0..IMAGE_MAX_SIDE - 1, so entries are never written
// outside the table and 16.16 positions never overflow.
bool PrepareVertices(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                     const uint32_t* attributes, ClipBox& box, ClipVertex* out) {
    for (int32_t i = 0; i < count; ++i) {
        float x = points[2 * i], y = points[2 * i + 1];
        if (!(std::fabs(x) <= POLYGON_MAX_COORDINATE) || !(std::fabs(y) <= POLYGON_MAX_COORDINATE)) return false;
        out[i].x = x;
        out[i].y = y;
        if (attributes) {
            for (int k = 0; k < 4; ++k) {
                out[i].a[k] = uint8_t(attributes[2 * i] >> (8 * k));
                out[i].a[4 + k] = uint8_t(attributes[2 * i + 1] >> (8 * k));
            }
        } else {
            std::memset(out[i].a, 0, 8);
        }
    }
    box.left = std::max(std::min(clip->left, clip->right), 0);
    box.right = std::min(std::max(clip->left, clip->right), IMAGE_MAX_SIDE - 1);
    box.top = std::max(std::min(clip->top, clip->bottom), 0);
    box.bottom = std::min(std::max(clip->top, clip->bottom), table->rowCount - 1);
    return box.left <= box.right && box.top <= box.bottom;
}

bool ValidRequest(SpanTable* table, const ImageRect* clip, int32_t count, const float* points) {
    if (!table) return false;
    table->firstRow = 0;
    table->lastRow = -1;
    return count >= 3 && count <= POLYGON_MAX_VERTICES && clip && points && table->entries && table->rowCount > 0;
}

// Working storage of one scan: the input copy (n), the rows pass (2n) and the columns pass (4n).
// Small polygons stay on the stack.
class ScanStorage {
  public:
    explicit ScanStorage(int32_t count) {
        size_t need = size_t(count) * 7;
        if (need > local_.size()) heap_.resize(need);
        base_ = need > local_.size() ? heap_.data() : local_.data();
        count_ = size_t(count);
    }
    ClipVertex* Input() { return base_; }
    ClipVertex* Rows() { return base_ + count_; }
    ClipVertex* Columns() { return base_ + count_ * 3; }

  private:
    std::array<ClipVertex, 7 * 32> local_;
    std::vector<ClipVertex> heap_;
    ClipVertex* base_;
    size_t count_;
};

inline int Classify(float v, float lo, float hi) { return v < lo ? -1 : (v > hi ? 1 : 0); }

// One Sutherland-Hodgman pass against lo and hi on one axis (Axis 0: x, 1: y). Each edge adds at
// most two vertices, so out needs 2n entries. Crossing makes a vertex at the boundary; the other
// coordinate and the attributes are interpolated from the edge's first vertex. Cross is the form's
// way to make that vertex.
template <int Axis, typename Cross>
int32_t ClipPass(const ClipVertex* in, int32_t n, ClipVertex* out, float lo, float hi, Cross cross) {
    auto coord = [](const ClipVertex& v) { return Axis == 0 ? v.x : v.y; };
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ClipVertex& cur = in[i];
        const ClipVertex& nxt = in[i + 1 == n ? 0 : i + 1];
        int cc = Classify(coord(cur), lo, hi);
        int cn = Classify(coord(nxt), lo, hi);
        if (cc == 0) out[m++] = cur;
        if (cc == cn) continue;
        if (cc == -1) {
            cross(cur, nxt, lo, out[m++]);
            if (cn == 1) cross(cur, nxt, hi, out[m++]);
        } else if (cc == 1) {
            cross(cur, nxt, hi, out[m++]);
            if (cn == -1) cross(cur, nxt, lo, out[m++]);
        } else {
            cross(cur, nxt, cn == -1 ? lo : hi, out[m++]);
        }
    }
    return m;
}

// Attribute bytes of a clip vertex: a0 + (((a1 - a0) * w) >> 8) with w = nearest(256 t), cut to
// 0..255; the fourth bytes come from the edge's first vertex.
inline void BlendAttributesPlain(const ClipVertex& a, const ClipVertex& b, float t, ClipVertex& v) {
    int32_t w = RoundFloatToInt(256.0f * t);
    for (int k = 0; k < 8; ++k) {
        if ((k & 3) == 3) {
            v.a[k] = a.a[k];
            continue;
        }
        int32_t d = int32_t(b.a[k]) - int32_t(a.a[k]);
        v.a[k] = uint8_t(std::clamp(int32_t(a.a[k]) + ((d * w) >> 8), 0, 255));
    }
}

template <int Axis>
void CrossPlain(const ClipVertex& a, const ClipVertex& b, float boundary, ClipVertex& v) {
    auto along = [](const ClipVertex& p) { return Axis == 0 ? p.x : p.y; };
    auto across = [](const ClipVertex& p) { return Axis == 0 ? p.y : p.x; };
    float t = (boundary - along(a)) / (along(b) - along(a));
    float other = across(a) + t * (across(b) - across(a));
    v.x = Axis == 0 ? boundary : other;
    v.y = Axis == 0 ? other : boundary;
    BlendAttributesPlain(a, b, t, v);
}

// Clips the polygon to the box and rounds its vertices; the vertex count, or 0 when fewer than
// three remain after a pass.
template <typename CrossRows, typename CrossColumns>
int32_t ClipPolygon(ScanStorage& s, int32_t count, const ClipBox& box, CrossRows crossRows, CrossColumns crossColumns) {
    int32_t n = ClipPass<1>(s.Input(), count, s.Rows(), float(box.top), float(box.bottom + 1), crossRows);
    if (n < 3) return 0;
    n = ClipPass<0>(s.Rows(), n, s.Columns(), float(box.left), float(box.right + 1), crossColumns);
    return n < 3 ? 0 : n;
}

// Writes one row's entry from the two walkers' 16.16 positions (already converted to integers)
// and their attribute bytes: cut to the clip columns, ordered left to right.
inline void WriteEntry(SpanEntry& e, const ClipBox& box, int32_t pf, const uint8_t* af, int32_t pb, const uint8_t* ab) {
    auto cut = [&](int32_t v, int32_t& x, int32_t& f) {
        x = v >> 16;
        f = v & 0xFFFF;
        if (x < box.left) {
            x = box.left;
            f = 0;
        } else if (x > box.right) {
            x = box.right;
            f = 0xFFFF;
        }
    };
    int32_t xf, ff, xb, fb;
    cut(pf, xf, ff);
    cut(pb, xb, fb);
    bool swap = (int64_t(xf) << 16 | ff) > (int64_t(xb) << 16 | fb);
    const uint8_t* al = swap ? ab : af;
    const uint8_t* ar = swap ? af : ab;
    e.left = swap ? xb : xf;
    e.leftFraction = swap ? fb : ff;
    e.right = swap ? xf : xb;
    e.rightFraction = swap ? ff : fb;
    std::memcpy(e.leftAttributes, al, 8);
    std::memcpy(e.rightAttributes, ar, 8);
}

// The integer vertices after clipping and rounding, the start of both walkers' scans.
struct RoundedPolygon {
    const ClipVertex* v;  // rounded positions (integral floats) and attributes
    int32_t n;
    int32_t top;  // index of the top vertex
};

RoundedPolygon FindTop(ClipVertex* v, int32_t n) {
    int32_t top = 0;
    for (int32_t i = 1; i < n; ++i)
        if (v[i].y < v[top].y) top = i;
    return {v, n, top};
}

// The scan both forms share. A form gives its walker type (target, remaining, x, dx and its
// attribute channels) and how to make a crossing vertex (CrossRows, CrossColumns), round the
// clipped vertices (Round), put a walker on a vertex (Restart), set it on an edge of so many rows
// (SetEdge), write a row's entry from both walkers (WriteRow) and step both a row on (Step).

// Moves a walker onto its next edge at row; false when every edge has been walked.
template <class Form>
bool Advance(typename Form::Walker& w, int32_t dir, int32_t row, const RoundedPolygon& p, int32_t& consumed) {
    for (;;) {
        if (consumed == p.n) return false;
        ++consumed;
        int32_t start = w.target;
        int32_t next = (start + dir + p.n) % p.n;
        const ClipVertex& nv = p.v[next];
        // An edge running upwards, or a flat edge while other edges remain (a horizontal top
        // edge, also one made by clipping): start again from its far end, so that the top row
        // spans the whole edge instead of only the top vertex.
        if (nv.y < float(row) || (nv.y == p.v[start].y && consumed < p.n)) {
            w.target = next;
            Form::Restart(w, nv);
            continue;
        }
        int32_t rows = int32_t(nv.y) - row + 1;
        Form::SetEdge(w, p.v[start], nv, rows);
        w.target = next;
        w.remaining = rows;
        return true;
    }
}

template <class Form>
int32_t ScanPolygonWith(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                        const uint32_t* attributes) {
    if (!ValidRequest(table, clip, count, points)) return 0;
    ScanStorage s(count);
    ClipBox box;
    if (!PrepareVertices(table, clip, count, points, attributes, box, s.Input())) return 0;
    int32_t n = ClipPolygon(s, count, box, Form::CrossRows, Form::CrossColumns);
    if (n == 0) return 0;
    ClipVertex* v = s.Columns();
    for (int32_t i = 0; i < n; ++i) Form::Round(v[i]);
    RoundedPolygon p = FindTop(v, n);

    int32_t row = int32_t(v[p.top].y);
    int32_t consumed = 0;
    typename Form::Walker f{}, b{};
    for (auto* w : {&f, &b}) {
        w->target = p.top;
        Form::Restart(*w, v[p.top]);
    }
    Advance<Form>(f, 1, row, p, consumed);
    Advance<Form>(b, -1, row, p, consumed);

    int32_t first = row, last = row - 1;
    while (row <= box.bottom) {
        Form::WriteRow(table->entries[row], box, f, b);
        last = row;
        Form::Step(f, b);
        ++row;
        if (f.remaining == 0 && !Advance<Form>(f, 1, row, p, consumed)) break;
        if (b.remaining == 0 && !Advance<Form>(b, -1, row, p, consumed)) break;
    }
    if (last < first) return 0;
    table->firstRow = first;
    table->lastRow = last;
    return 1;
}

// --- plain form ---------------------------------------------------------------------------------

struct PlainForm {
    struct Walker {
        int32_t target;     // vertex the current edge runs to
        int32_t remaining;  // rows left on the edge
        float x;            // 16.16 position held as a float
        float dx;
        int32_t a[8];  // 9.7 attribute channels
        int32_t da[8];
    };

    static constexpr auto CrossRows = CrossPlain<1>;
    static constexpr auto CrossColumns = CrossPlain<0>;

    static void Round(ClipVertex& v) {
        v.x = float(RoundFloatToInt(v.x));
        v.y = float(RoundFloatToInt(v.y));
    }

    static void Restart(Walker& w, const ClipVertex& v) {
        w.x = v.x * 65536.0f;
        for (int k = 0; k < 8; ++k) w.a[k] = int32_t(v.a[k]) << 7;
    }

    static void SetEdge(Walker& w, const ClipVertex& from, const ClipVertex& to, int32_t rows) {
        float r = Reciprocal(rows);
        w.dx = (to.x * 65536.0f - w.x) * r;
        for (int k = 0; k < 8; ++k) {
            if ((k & 3) == 3) {
                w.a[k] = int32_t(from.a[k]) << 7;
                w.da[k] = 0;
            } else {
                // Truncated, so that an edge never steps past its end value.
                w.da[k] = int32_t(float((int32_t(to.a[k]) << 7) - w.a[k]) * r);
            }
        }
    }

    static void Bytes(const Walker& w, uint8_t* out) {
        for (int k = 0; k < 8; ++k) out[k] = uint8_t(std::clamp(w.a[k] >> 7, 0, 255));
    }

    static void WriteRow(SpanEntry& e, const ClipBox& box, const Walker& f, const Walker& b) {
        uint8_t af[8], ab[8];
        Bytes(f, af);
        Bytes(b, ab);
        WriteEntry(e, box, RoundFloatToInt(f.x), af, RoundFloatToInt(b.x), ab);
    }

    static void Step(Walker& f, Walker& b) {
        for (Walker* w : {&f, &b}) {
            w->x += w->dx;
            for (int k = 0; k < 8; ++k) w->a[k] += w->da[k];
            --w->remaining;
        }
    }
};

}  // namespace

int32_t ScanPolygonPlain(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                         const uint32_t* attributes) {
    return ScanPolygonWith<PlainForm>(table, clip, count, points, attributes);
}

// --- SSE form -----------------------------------------------------------------------------------

namespace {

// x and y of a vertex in the low two lanes.
inline __m128 LoadPair(const ClipVertex& v) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v)));
}

// Attribute bytes of a clip vertex, eight channels at once in 32-bit products.
inline void BlendAttributesSse(const ClipVertex& a, const ClipVertex& b, float t, ClipVertex& v) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.a)), zero);
    __m128i b16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.a)), zero);
    __m128i d = _mm_sub_epi16(b16, a16);
    __m128i w = _mm_set1_epi32(_mm_cvtss_si32(_mm_mul_ss(_mm_set_ss(256.0f), _mm_set_ss(t))));
    // (d, 0) pairs times (w, 0) pairs: the signed 32-bit products d * w.
    __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d, zero), w), 8);
    __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d, zero), w), 8);
    __m128i sum = _mm_add_epi16(_mm_packs_epi32(lo, hi), a16);
    // The fourth bytes (channels 3 and 7) stay those of the first vertex.
    const __m128i fourth = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    sum = _mm_or_si128(_mm_andnot_si128(fourth, sum), _mm_and_si128(fourth, a16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v.a), _mm_packus_epi16(sum, sum));
}

// Both coordinates of the crossing vertex in one step; the boundary coordinate is then set exactly.
template <int Axis>
void CrossSse(const ClipVertex& a, const ClipVertex& b, float boundary, ClipVertex& v) {
    __m128 pa = LoadPair(a), pb = LoadPair(b);
    __m128 delta = _mm_sub_ps(pb, pa);
    __m128 base = Axis == 1 ? _mm_shuffle_ps(pa, pa, _MM_SHUFFLE(1, 1, 1, 1)) : pa;
    __m128 span = Axis == 1 ? _mm_shuffle_ps(delta, delta, _MM_SHUFFLE(1, 1, 1, 1)) : delta;
    float t = _mm_cvtss_f32(_mm_div_ss(_mm_sub_ss(_mm_set_ss(boundary), base), span));
    __m128 p = _mm_add_ps(pa, _mm_mul_ps(_mm_set1_ps(t), delta));
    float xy[4];
    _mm_storeu_ps(xy, p);
    v.x = Axis == 0 ? boundary : xy[0];
    v.y = Axis == 1 ? boundary : xy[1];
    BlendAttributesSse(a, b, t, v);
}

inline __m128i AttributesOf(const ClipVertex& v) {
    return _mm_slli_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v.a)), _mm_setzero_si128()), 7);
}

struct SseForm {
    struct Walker {
        int32_t target;
        int32_t remaining;
        float x;
        float dx;
        __m128i a;  // eight 9.7 channels in 16-bit words
        __m128i da;
    };

    static constexpr auto CrossRows = CrossSse<1>;
    static constexpr auto CrossColumns = CrossSse<0>;

    static void Round(ClipVertex& v) {
        __m128 rounded = _mm_cvtepi32_ps(_mm_cvtps_epi32(LoadPair(v)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), _mm_castps_si128(rounded));
    }

    static void Restart(Walker& w, const ClipVertex& v) {
        w.x = v.x * 65536.0f;
        w.a = AttributesOf(v);
    }

    static void SetEdge(Walker& w, const ClipVertex& from, const ClipVertex& to, int32_t rows) {
        const __m128i fourth = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        __m128 r = _mm_set1_ps(Reciprocal(rows));
        w.dx = _mm_cvtss_f32(_mm_mul_ss(_mm_sub_ss(_mm_set_ss(to.x * 65536.0f), _mm_set_ss(w.x)), r));
        __m128i d = _mm_subs_epi16(AttributesOf(to), w.a);
        __m128i dlo = _mm_srai_epi32(_mm_unpacklo_epi16(d, d), 16);
        __m128i dhi = _mm_srai_epi32(_mm_unpackhi_epi16(d, d), 16);
        dlo = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(dlo), r));
        dhi = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(dhi), r));
        w.da = _mm_andnot_si128(fourth, _mm_packs_epi32(dlo, dhi));
        w.a = _mm_or_si128(_mm_andnot_si128(fourth, w.a), _mm_and_si128(fourth, AttributesOf(from)));
    }

    // Both walkers' positions convert together; the conversion is kept inside the 32-bit range.
    static void WriteRow(SpanEntry& e, const ClipBox& box, const Walker& f, const Walker& b) {
        const __m128 lowest = _mm_set1_ps(-2147483648.0f), highest = _mm_set1_ps(2147483520.0f);
        __m128 xs = _mm_setr_ps(f.x, b.x, 0.0f, 0.0f);
        __m128i pos = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(xs, lowest), highest));
        __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(f.a, 7), _mm_srai_epi16(b.a, 7));
        alignas(16) uint8_t ab[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(ab), bytes);
        WriteEntry(e, box, _mm_cvtsi128_si32(pos), ab, _mm_cvtsi128_si32(_mm_srli_si128(pos, 4)), ab + 8);
    }

    // Both walkers' positions advance together.
    static void Step(Walker& f, Walker& b) {
        __m128 stepped = _mm_add_ps(_mm_setr_ps(f.x, b.x, 0.0f, 0.0f), _mm_setr_ps(f.dx, b.dx, 0.0f, 0.0f));
        f.x = _mm_cvtss_f32(stepped);
        b.x = _mm_cvtss_f32(_mm_shuffle_ps(stepped, stepped, _MM_SHUFFLE(1, 1, 1, 1)));
        f.a = _mm_adds_epi16(f.a, f.da);
        b.a = _mm_adds_epi16(b.a, b.da);
        --f.remaining;
        --b.remaining;
    }
};

}  // namespace

int32_t ScanPolygonSse(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                       const uint32_t* attributes) {
    return ScanPolygonWith<SseForm>(table, clip, count, points, attributes);
}

int32_t ScanPolygon(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                    const uint32_t* attributes) {
    if (EnabledProcessorType & PROCESSOR_TYPE_SSE) return ScanPolygonSse(table, clip, count, points, attributes);
    return ScanPolygonPlain(table, clip, count, points, attributes);
}
