/*
 * Draws a Composition into a BGRA or NV12 frame. Each render path splits the frame into regions of
 * output pixels; for a region, the code works back to the source pixels that cover it, then
 * scales, converts and finally flips them. Picture-in-picture frames get the base first, and then
 * the window, border and shadow are blended over it row by row from tables the overlay prepares
 * for the current geometry. NV12 output is always written in video range, whatever range the
 * camera used. The scratch buffers and the overlay are members reused from call to call, so one
 * renderer must not draw on two threads at once.
 */
#include "core/capture/CompositionRenderer.h"

#include "core/capture/PiPCompositor.h"
#include "core/capture/PixelKernels.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrel {

namespace {

// Full → video range on NV12 planes: dst = (src × mul + add) >> 16.
constexpr std::uint32_t kLumaMul = 56284;   // 219/255 × 65536
// The 16 is the video-range black level; 32768 is half of 65536, so the shift rounds to nearest.
// Source 0 gives 16, and 255 gives (14352420 + 1081344) >> 16 = 235.
constexpr std::uint32_t kLumaAdd = (16u << 16) + 32768;
constexpr std::uint32_t kChromaMul = 57569; // 224/255 × 65536
// Scaling happens around the neutral value 128, which therefore maps to itself: (128 × 57569 +
// 1052560) >> 16 = 128. The ends 0 and 255 become 16 and 240.
constexpr std::uint32_t kChromaAdd = 1019792 + 32768; // (128 − 128 × 224/255) × 65536, rounded

// The part of the source picture that covers `region` (frame pixels, memory
// rows), in whole source pixels; NV12 parts start on even coordinates.
struct SourcePart {
    int x = 0, y = 0, width = 0, height = 0;
    bool valid() const { return width > 0 && height > 0; }
};

// Screens out NaN and infinities, for which the later rounding to whole pixels would have no
// defined result.
bool finite(const RectF& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Maps the region linearly from the destination rectangle to the crop. Unusable input (no buffer,
// an empty region, an empty or non-finite rectangle) gives a zero-sized part, which the draw
// methods turn into an empty or black area.
SourcePart sourcePart(const PlacedImage& placed, int frameHeight, PixelRect region)
{
    const PixelBuffer* source = placed.image.buffer.get();
    const RectF& d = placed.destination;
    const RectF& c = placed.crop;
    if (!source || region.empty() || !finite(d) || !finite(c) || !(d.width > 0) || !(d.height > 0)
        || !(c.width > 0) || !(c.height > 0))
        return {};
    // The destination is measured upwards from the bottom, while regions count rows down from the
    // top. In a frame 1920 high, a destination at y = 100 with height 400 starts at row 1420.
    const double top = frameHeight - (d.y + d.height);
    const double kx = c.width / d.width, ky = c.height / d.height;
    double x0 = c.x + (region.x - d.x) * kx, x1 = c.x + (region.right() - d.x) * kx;
    const double y0 = c.y + (region.y - top) * ky, y1 = c.y + (region.bottom() - top) * ky;
    const int w = source->width(), h = source->height();
    // The crop is given as if the picture were already flipped, but the buffer is not, so the
    // column range is reflected. In a picture 1000 wide, columns 100 to 300 are read from 700 to
    // 900. The pixels themselves are flipped later by the draw methods.
    if (placed.image.mirrored) {
        const double m0 = w - x1, m1 = w - x0;
        x0 = m0;
        x1 = m1;
    }
    // Clamping comes before rounding, so the result stays inside the picture and fits an int.
    auto clampRound = [](double v, int hi) { return int(std::lround(std::clamp(v, 0.0, double(hi)))); };
    SourcePart part;
    part.x = clampRound(x0, w);
    part.y = clampRound(y0, h);
    int xEnd = clampRound(x1, w), yEnd = clampRound(y1, h);
    // A UV pair covers two columns and two rows. An odd start would make the UV offset point at a
    // V byte and swap the colours. Since the end stays put, the part can grow by a pixel: 101 to
    // 201 becomes x = 100, width 101.
    if (source->format() != PixelFormat::bgra) {
        part.x &= ~1;
        part.y &= ~1;
    }
    part.width = xEnd - part.x;
    part.height = yEnd - part.y;
    return part;
}

// Flips each row into a scratch row and copies it back, because writing the flipped row directly
// over its source would destroy pixels not yet read.
void mirrorBgraRows(std::uint8_t* data, int stride, int width, int height, std::vector<std::uint8_t>& row)
{
    row.resize(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = data + std::size_t(y) * stride;
        libyuv::ARGBMirror(line, 0, row.data(), 0, width, 1);
        std::memcpy(line, row.data(), row.size());
    }
}

bool isFrameSized(const PixelBuffer& buffer, const Composition& c)
{
    return buffer.width() == int(std::lround(c.frameSize.width)) && buffer.height() == int(std::lround(c.frameSize.height));
}

} // namespace

// `region` is in frame pixels with rows from the top, but `dst` points at the region's own first
// pixel. That lets the same code draw into part of a frame or into a scratch buffer holding just
// the region.
void CompositionRenderer::drawBgra(const PlacedImage& placed, int frameHeight, PixelRect region, BgraView dst)
{
    if (region.empty())
        return;
    const SourcePart part = sourcePart(placed, frameHeight, region);
    const PixelBuffer* s = placed.image.buffer.get();
    // The validity test must come first: a missing buffer gives an invalid part, so `s` is not
    // dereferenced when null. The fill value 0 also clears alpha.
    if (!part.valid() || s->format() == PixelFormat::i420) {
        libyuv::ARGBRect(dst.data, dst.stride, 0, 0, region.width, region.height, 0); // an empty layer
        return;
    }
    const bool same = part.width == region.width && part.height == region.height;
    if (s->format() == PixelFormat::bgra) {
        const std::uint8_t* src = s->data(0) + std::size_t(part.y) * s->stride(0) + std::size_t(part.x) * 4;
        if (same)
            libyuv::ARGBCopy(src, s->stride(0), dst.data, dst.stride, region.width, region.height);
        else
            libyuv::ARGBScale(src, s->stride(0), part.width, part.height, dst.data, dst.stride, region.width,
                region.height, libyuv::kFilterBox);
    } else {
        const auto* matrix = placed.image.range == ColorRange::full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
        const std::uint8_t* y = s->data(0) + std::size_t(part.y) * s->stride(0) + part.x;
        // Chroma has half the rows, and two bytes for every two pixels, so the column offset in
        // bytes equals part.x. This holds because part.x is even.
        const std::uint8_t* uv = s->data(1) + std::size_t(part.y / 2) * s->stride(1) + part.x;
        int yStride = s->stride(0), uvStride = s->stride(1);
        if (!same) {
            // Scale in NV12 (1.5 bytes a pixel) and convert only what is kept.
            const int scaledYStride = region.width, scaledUvStride = (region.width + 1) / 2 * 2;
            // Regions of a BGRA target may have odd sizes, so the chroma plane is rounded up: a 5
            // × 5 region needs three rows of 6 bytes (three UV pairs).
            scaledNv12_.resize(std::size_t(scaledYStride) * region.height + std::size_t(scaledUvStride) * ((region.height + 1) / 2));
            std::uint8_t* scaledY = scaledNv12_.data();
            std::uint8_t* scaledUv = scaledY + std::size_t(scaledYStride) * region.height;
            libyuv::NV12Scale(y, yStride, uv, uvStride, part.width, part.height, scaledY, scaledYStride, scaledUv,
                scaledUvStride, region.width, region.height, libyuv::kFilterBox);
            y = scaledY;
            uv = scaledUv;
            yStride = scaledYStride;
            uvStride = scaledUvStride;
        }
        libyuv::NV12ToARGBMatrix(y, yStride, uv, uvStride, dst.data, dst.stride, matrix, region.width, region.height);
    }
    // Flipping comes last and stays within the region, which matches the reflected column range
    // chosen by sourcePart.
    if (placed.image.mirrored)
        mirrorBgraRows(dst.data, dst.stride, region.width, region.height, row_);
}

// Unlike drawBgra, this takes the whole target and finds the region in it. The region's position
// and size must be even, since the chroma offset and row count are plain halves; renderNv12 passes
// such regions.
void CompositionRenderer::drawNv12(const PlacedImage& placed, int frameHeight, PixelRect region, PixelBuffer& target)
{
    if (region.empty())
        return;
    std::uint8_t* dstY = target.data(0) + std::size_t(region.y) * target.stride(0) + region.x;
    std::uint8_t* dstUv = target.data(1) + std::size_t(region.y / 2) * target.stride(1) + region.x;
    const int chromaRows = region.height / 2;
    const SourcePart part = sourcePart(placed, frameHeight, region);
    const PixelBuffer* s = placed.image.buffer.get();
    if (!part.valid() || s->format() == PixelFormat::i420) {
        libyuv::SetPlane(dstY, target.stride(0), region.width, region.height, 16); // black
        libyuv::SetPlane(dstUv, target.stride(1), region.width, chromaRows, 128);
        return;
    }
    // drawBgra already crops, scales and flips here, so this branch must return before the
    // mirroring below, or the picture would be flipped twice.
    if (s->format() == PixelFormat::bgra) {
        const int stride = region.width * 4;
        bgraScratch_.resize(std::size_t(stride) * region.height);
        drawBgra(placed, frameHeight, region, {bgraScratch_.data(), stride});
        pixels::bgraToNv12Bt709(bgraScratch_.data(), stride, dstY, target.stride(0), dstUv, target.stride(1),
            region.width, region.height);
        return;
    }
    const std::uint8_t* y = s->data(0) + std::size_t(part.y) * s->stride(0) + part.x;
    const std::uint8_t* uv = s->data(1) + std::size_t(part.y / 2) * s->stride(1) + part.x;
    int yStride = s->stride(0), uvStride = s->stride(1);
    if (part.width != region.width || part.height != region.height) {
        // With even sizes the two planes take exactly one and a half bytes a pixel, and the UV
        // stride equals the width.
        scaledNv12_.resize(std::size_t(region.width) * region.height * 3 / 2);
        std::uint8_t* scaledY = scaledNv12_.data();
        std::uint8_t* scaledUv = scaledY + std::size_t(region.width) * region.height;
        libyuv::NV12Scale(y, yStride, uv, uvStride, part.width, part.height, scaledY, region.width, scaledUv,
            region.width, region.width, region.height, libyuv::kFilterBox);
        y = scaledY;
        uv = scaledUv;
        yStride = uvStride = region.width;
    }
    // The target is video range, so full-range bytes are remapped while video-range ones are
    // copied. U and V share one scale, so an interleaved row can be mapped byte by byte.
    if (placed.image.range == ColorRange::full) {
        for (int row = 0; row < region.height; ++row)
            pixels::mapBytes(y + std::size_t(row) * yStride, dstY + std::size_t(row) * target.stride(0), region.width,
                kLumaMul, kLumaAdd);
        for (int row = 0; row < chromaRows; ++row)
            pixels::mapBytes(uv + std::size_t(row) * uvStride, dstUv + std::size_t(row) * target.stride(1),
                region.width, kChromaMul, kChromaAdd);
    } else {
        libyuv::CopyPlane(y, yStride, dstY, target.stride(0), region.width, region.height);
        libyuv::CopyPlane(uv, uvStride, dstUv, target.stride(1), region.width, chromaRows);
    }
    // Luma is reversed byte by byte, but chroma pair by pair, so that U still precedes V. Both
    // kinds of row are region.width bytes long, so one scratch row serves both.
    if (placed.image.mirrored) {
        row_.resize(region.width);
        for (int row = 0; row < region.height; ++row) {
            std::uint8_t* line = dstY + std::size_t(row) * target.stride(0);
            libyuv::MirrorPlane(line, 0, row_.data(), 0, region.width, 1);
            std::memcpy(line, row_.data(), region.width);
        }
        for (int row = 0; row < chromaRows; ++row) {
            std::uint8_t* line = dstUv + std::size_t(row) * target.stride(1);
            libyuv::MirrorUVPlane(line, 0, row_.data(), 0, region.width / 2, 1);
            std::memcpy(line, row_.data(), region.width);
        }
    }
}

// Collects the geometry and style the overlay tables depend on. The window's pixels are left out;
// the key just says whether there are any. It must run before applyOverlay, which reads those
// tables.
void CompositionRenderer::updateOverlay(const Composition& c)
{
    PiPWindowOverlay::Key key;
    key.frameSize = c.frameSize;
    key.shape = c.shape;
    key.window = c.window;
    key.opacity = c.opacity;
    key.borderWidth = c.borderWidth;
    key.borderColor = c.borderColor;
    key.hasContent = !c.second.image.empty() && c.second.crop.width > 0 && c.second.crop.height > 0;
    overlay_.update(key);
}

// `origin` is the frame position of the view's first pixel: (0, 0) when the view is a whole frame,
// or the region's corner when it holds just the overlay region.
void CompositionRenderer::applyOverlay(const Composition& c, BgraView view, PixelRect origin)
{
    const PixelRect r = overlay_.region();
    if (r.empty())
        return;
    const PixelRect content = overlay_.contentRegion();
    // At zero opacity the window is not drawn, but the border and shadow are still blended.
    const bool hasWindow = !c.second.image.empty() && c.opacity > 0;
    const int frameHeight = int(std::lround(c.frameSize.height));
    const int windowStride = content.width * 4;
    if (hasWindow) {
        window_.resize(std::size_t(windowStride) * content.height);
        drawBgra(c.second, frameHeight, content, {window_.data(), windowStride});
    }
    const std::uint8_t* border = overlay_.borderPremultiplied();
    // The overlay tables are indexed from the region's left edge and the window pixels from the
    // content's left edge, so window offsets below subtract contentBegin.
    const int contentBegin = content.x - r.x, contentEnd = content.right() - r.x; // region-relative
    for (int y = r.y; y < r.bottom(); ++y) {
        const auto& span = overlay_.span(y);
        if (span.begin >= span.end)
            continue;
        std::uint8_t* row = view.data + std::size_t(y - origin.y) * view.stride + std::size_t(r.x - origin.x) * 4;
        const std::uint8_t* a = overlay_.a(y);
        const std::uint8_t* b = overlay_.b(y);
        const std::uint8_t* ring = overlay_.ring(y);
        const std::uint8_t* shadow = overlay_.shadow(y);
        const bool windowRow = hasWindow && y >= content.y && y < content.bottom();
        const std::uint8_t* windowRowData = windowRow ? window_.data() + std::size_t(y - content.y) * windowStride : nullptr;
        // Columns [x0, x1) of this row, relative to the region.
        auto blend = [&](int x0, int x1) {
            if (x0 >= x1)
                return;
            if (!windowRow) {
                pixels::blendOverlayRow(row + x0 * 4, nullptr, a + x0, b + x0, ring + x0, shadow + x0, border, x1 - x0);
                return;
            }
            // Splits the run into the parts left of, inside and right of the window content, as
            // window pixels exist only inside. For a run of 10 to 50 and content of 20 to 40 the
            // pieces are 10–20, 20–40 and 40–50. Clamping makes a piece zero pixels long when the
            // run does not reach it.
            const int c0 = std::clamp(contentBegin, x0, x1), c1 = std::clamp(contentEnd, x0, x1);
            pixels::blendOverlayRow(row + x0 * 4, nullptr, a + x0, b + x0, ring + x0, shadow + x0, border, c0 - x0);
            pixels::blendOverlayRow(row + c0 * 4, windowRowData + std::size_t(c0 - contentBegin) * 4, a + c0, b + c0,
                ring + c0, shadow + c0, border, c1 - c0);
            pixels::blendOverlayRow(row + c1 * 4, nullptr, a + c1, b + c1, ring + c1, shadow + c1, border, x1 - c1);
        };
        // Columns in the copy range take the window's pixels unchanged, which spares the blending;
        // the columns on either side are blended. Without window pixels in this row the whole span
        // is blended, since there is nothing to copy.
        if (windowRow && span.copyBegin < span.copyEnd) {
            blend(span.begin, span.copyBegin);
            std::memcpy(row + span.copyBegin * 4, windowRowData + std::size_t(span.copyBegin - contentBegin) * 4,
                std::size_t(span.copyEnd - span.copyBegin) * 4);
            blend(span.copyEnd, span.end);
        } else {
            blend(span.begin, span.end);
        }
    }
}

bool CompositionRenderer::renderBgra(const Composition& c, PixelBuffer& target)
{
    const int w = target.width(), h = target.height();
    const BgraView frame{target.data(0), target.stride(0)};
    // The base must be drawn before the overlay, which blends with the pixels already in the
    // frame.
    if (c.layout != Composition::Layout::split) {
        drawBgra(c.base, h, {0, 0, w, h}, frame);
        if (c.layout == Composition::Layout::pip) {
            updateOverlay(c);
            applyOverlay(c, frame, {0, 0, w, h});
        }
        return true;
    }
    if (c.sideBySide) {
        // The second part takes all the remaining columns, so rounding leaves no gap or overlap;
        // the clamp keeps both widths from going negative.
        const int left = int(std::clamp(std::lround(c.base.destination.width), 0L, long(w)));
        drawBgra(c.base, h, {0, 0, left, h}, frame);
        drawBgra(c.second, h, {left, 0, w - left, h}, {frame.data + std::size_t(left) * 4, frame.stride});
        return true;
    }
    // The main image is the upper part, which is the first rows in memory even though its
    // destination has the larger y.
    const int top = int(std::clamp(std::lround(c.base.destination.height), 0L, long(h)));
    drawBgra(c.base, h, {0, 0, w, top}, frame);
    drawBgra(c.second, h, {0, top, w, h - top}, {frame.data + std::size_t(top) * frame.stride, frame.stride});
    return true;
}

bool CompositionRenderer::renderNv12(const Composition& c, PixelBuffer& target)
{
    const int w = target.width(), h = target.height();
    // Each chroma sample covers a 2 × 2 block, so odd frame sizes are refused before anything is
    // drawn.
    if (w % 2 || h % 2)
        return false;
    if (c.layout == Composition::Layout::single) {
        drawNv12(c.base, h, {0, 0, w, h}, target);
        return true;
    }
    if (c.layout == Composition::Layout::pip) {
        drawNv12(c.base, h, {0, 0, w, h}, target);
        updateOverlay(c);
        const PixelRect r = overlay_.region();
        if (r.empty())
            return true;
        // Blending works on BGRA, so just the overlay's region is converted, blended and written
        // back, and the rest of the frame stays as drawn. The chroma offsets need the region to be
        // aligned to even pixels.
        const int stride = r.width * 4;
        regionBgra_.resize(std::size_t(stride) * r.height);
        std::uint8_t* y = target.data(0) + std::size_t(r.y) * target.stride(0) + r.x;
        std::uint8_t* uv = target.data(1) + std::size_t(r.y / 2) * target.stride(1) + r.x;
        // Reads back the base drawn above, which drawNv12 left in video range; hence this matrix,
        // whatever range the camera had.
        libyuv::NV12ToARGBMatrix(y, target.stride(0), uv, target.stride(1), regionBgra_.data(), stride,
            &libyuv::kYuvH709Constants, r.width, r.height);
        applyOverlay(c, {regionBgra_.data(), stride}, r);
        pixels::bgraToNv12Bt709(regionBgra_.data(), stride, y, target.stride(0), uv, target.stride(1), r.width, r.height);
        return true;
    }
    if (c.sideBySide) {
        const double exact = std::clamp(c.base.destination.width, 0.0, double(w));
        // Halving, rounding and doubling puts the divider on an even column: a width of 541
        // becomes 542. As w is even, the result cannot exceed it, and the remaining width is even
        // too.
        const int left = int(std::lround(exact / 2)) * 2; // whole chroma columns
        drawNv12(c.base, h, {0, 0, left, h}, target);
        drawNv12(c.second, h, {left, 0, w - left, h}, target);
        return true;
    }
    const double exact = std::clamp(c.base.destination.height, 0.0, double(h));
    // The same rounding for rows: a height of 961 gives 962, so that neither part starts or ends
    // in the middle of a chroma row.
    const int top = int(std::lround(exact / 2)) * 2; // whole chroma rows
    drawNv12(c.base, h, {0, 0, w, top}, target);
    drawNv12(c.second, h, {0, top, w, h - top}, target);
    return true;
}

// The target must already have the composition's frame size; it is not scaled to fit. Every false
// result is returned before any drawing, so a refused target keeps its content.
bool CompositionRenderer::render(const Composition& c, PixelBuffer& target)
{
    if (!isFrameSized(target, c))
        return false;
    switch (target.format()) {
    case PixelFormat::bgra: return renderBgra(c, target);
    case PixelFormat::nv12: return renderNv12(c, target);
    case PixelFormat::i420: return false;
    }
    return false;
}

// Makes up to three pictures of one moment: the main camera filling the frame, the second camera
// filling the frame (skipped when `pip` is null), and the composition. All buffers are checked
// first, so a failure leaves none of them partly drawn.
bool CompositionRenderer::renderPhoto(const Composition& c, PixelBuffer& full, PixelBuffer* pip, PixelBuffer& composed)
{
    for (const PixelBuffer* b : {&full, pip, &composed})
        if (b && (b->format() != PixelFormat::bgra || !isFrameSized(*b, c)))
            return false;
    const int w = full.width(), h = full.height();
    const RectF frame{0, 0, c.frameSize.width, c.frameSize.height};
    drawBgra(PiPCompositor::fill(c.mainImage, frame), h, {0, 0, w, h}, {full.data(0), full.stride(0)});
    if (pip)
        drawBgra(PiPCompositor::fill(c.pipImage, frame), h, {0, 0, w, h}, {pip->data(0), pip->stride(0)});
    return renderBgra(c, composed);
}

// Needs equal, even sizes and does no scaling. The result is video range, like the output of
// render().
bool CompositionRenderer::convertToNv12(const PixelBuffer& bgra, PixelBuffer& nv12)
{
    if (bgra.format() != PixelFormat::bgra || nv12.format() != PixelFormat::nv12 || bgra.width() != nv12.width()
        || bgra.height() != nv12.height() || nv12.width() % 2 || nv12.height() % 2)
        return false;
    pixels::bgraToNv12Bt709(bgra.data(0), bgra.stride(0), nv12.data(0), nv12.stride(0), nv12.data(1), nv12.stride(1),
        nv12.width(), nv12.height());
    return true;
}

// Reads its input as video range, so it suits frames written by this renderer; a full-range camera
// picture would come out with its levels stretched. Odd sizes are accepted here.
bool CompositionRenderer::convertToBgra(const PixelBuffer& nv12, PixelBuffer& bgra)
{
    if (bgra.format() != PixelFormat::bgra || nv12.format() != PixelFormat::nv12 || bgra.width() != nv12.width()
        || bgra.height() != nv12.height())
        return false;
    libyuv::NV12ToARGBMatrix(nv12.data(0), nv12.stride(0), nv12.data(1), nv12.stride(1), bgra.data(0), bgra.stride(0),
        &libyuv::kYuvH709Constants, nv12.width(), nv12.height());
    return true;
}

} // namespace kestrel
