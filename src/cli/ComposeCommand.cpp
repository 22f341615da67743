// kestrel-cli compose: renders one composed frame (1080 × 1920 or 1920 × 1080) from two PNG
// pictures, through the same geometry, compositor and renderer as recordings,
// photos and streams.
#include "cli/CommandRegistry.h"
#include "cli/SourceOptions.h"
#include "core/capture/CompositionRenderer.h"
#include "core/capture/GeometryMapper.h"
#include "core/capture/PiPCompositor.h"

#include <CLI/CLI.hpp>
#include <QColor>
#include <QImage>

#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <regex>

namespace kestrel::cli::compose_command {
namespace {

// The option texts and numbers as the command line gives them. Only the frame value is checked
// while parsing; run() parses and checks the other choices before it reads a picture. The initial
// values double as the defaults shown in the help.
struct ComposeOptions {
    std::string main;
    std::string pip;
    std::string layout = "pip";
    std::string shape = "portrait";
    double size = 200;
    std::string offset = "0,0";
    double opacity = 1;
    double borderWidth = 2;
    std::string borderColor = "#ffffff";
    double splitRatio = 0.5;
    std::string screen = "390x844";
    double bottomInset = 0;
    std::string target = "bgra";
    std::string frame = "portrait";
    std::string out;
};

// Reads two numbers around one separator, so "40,-120" gives 40 and -120. The separator goes into
// the pattern unescaped, so it must be a character with no special meaning in a regex, as ',' and
// 'x' are.
std::optional<std::pair<double, double>> parsePair(const std::string& text, char separator)
{
    // A digit must follow the decimal point: ".5" is accepted, "5." is not, and neither is an
    // exponent such as "1e3". Signs are accepted here, so callers that need positive values must
    // test for them.
    const std::regex number("^\\s*([-+]?[0-9]*\\.?[0-9]+)\\s*" + std::string(1, separator) + "\\s*([-+]?[0-9]*\\.?[0-9]+)\\s*$");
    std::smatch m;
    // The whole text has to match, so leftovers such as "390x844x2" are refused instead of being
    // cut off.
    if (!std::regex_match(text, m, number))
        return std::nullopt;
    return std::make_pair(std::stod(m[1]), std::stod(m[2]));
}

// "#rrggbb", "#rrggbbaa" or a palette name (white, black, yellow, red, blue,
// green, white50, black50).
std::optional<RgbaColor> parseColor(const std::string& text)
{
    struct Named {
        const char* name;
        RgbaColor color;
    };
    static const Named named[] = {
        {"white", {1, 1, 1, 1}}, {"black", {0, 0, 0, 1}}, {"yellow", {1, 1, 0, 1}}, {"red", {1, 0, 0, 1}},
        {"blue", {0, 122 / 255.0, 1, 1}}, {"green", {52 / 255.0, 199 / 255.0, 89 / 255.0, 1}},
        {"white50", {1, 1, 1, 0.5}}, {"black50", {0, 0, 0, 0.5}},
    };
    // Names match exactly and in lower case; "White" falls through to the hex test and is refused
    // there.
    for (const auto& n : named)
        if (text == n.name)
            return n.color;
    // This test must come before the conversion below: it guarantees that each two-character piece
    // is valid hex, so std::stoi has digits to read.
    if (!std::regex_match(text, std::regex("^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$")))
        return std::nullopt;
    // Digit pair i starts at character 1 + 2i, after the '#'. In "#ff8000", component(1) reads
    // "80", which is 128, and returns 128 / 255, about 0.502.
    auto component = [&](int i) { return std::stoi(text.substr(1 + 2 * i, 2), nullptr, 16) / 255.0; };
    // Nine characters means '#' plus eight digits, so the fourth pair is the alpha. The six-digit
    // form is opaque.
    return RgbaColor{component(0), component(1), component(2), text.size() == 9 ? component(3) : 1.0};
}

// An exact, case-sensitive match; nullopt lets run() name the bad value in its error.
std::optional<UIShape> parseShape(const std::string& text)
{
    if (text == "circle")
        return UIShape::circle;
    if (text == "square")
        return UIShape::square;
    if (text == "portrait")
        return UIShape::portrait;
    return std::nullopt;
}

// A PNG (or any format Qt reads) as a BGRA camera picture.
ConstPixelBufferRef loadPicture(const std::string& path, std::string& error)
{
    QImage image(QString::fromStdString(path));
    // QImage is null both for a missing file and for one it cannot decode, so the two cases share
    // one message.
    if (image.isNull()) {
        error = "cannot read picture \"" + path + "\"";
        return nullptr;
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied); // B, G, R, A in memory
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::bgra, image.width(), image.height());
    // Copies row by row because the two images may pad their rows differently. Only the pixels are
    // copied, four bytes each: a row 1080 pixels wide takes 4320 bytes.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer->data(0) + std::size_t(y) * buffer->stride(0), image.constScanLine(y), std::size_t(image.width()) * 4);
    return buffer;
}

// Bad option values leave as CLI::ValidationError, while failures to read, render or write print a
// message, set exit code 1 and return. Options are all checked before the first file is opened.
void run(const ComposeOptions& o)
{
    const auto shape = parseShape(o.shape);
    if (!shape)
        throw CLI::ValidationError("--shape", "must be circle, square or portrait, not \"" + o.shape + "\"");
    if (o.layout != "pip" && o.layout != "split")
        throw CLI::ValidationError("--layout", "must be pip or split, not \"" + o.layout + "\"");
    if (o.target != "bgra" && o.target != "nv12")
        throw CLI::ValidationError("--target", "must be bgra or nv12, not \"" + o.target + "\"");
    const auto offset = parsePair(o.offset, ',');
    if (!offset)
        throw CLI::ValidationError("--offset", "expects X,Y in points, for example 40,-120");
    // The pattern lets signs and zero through, so both sides are tested here: "-390x844" parses
    // but is refused.
    const auto screen = parsePair(o.screen, 'x');
    if (!screen || screen->first <= 0 || screen->second <= 0)
        throw CLI::ValidationError("--screen", "expects WIDTHxHEIGHT in points, for example 390x844");
    const auto color = parseColor(o.borderColor);
    if (!color)
        throw CLI::ValidationError("--border-color", "expects #rrggbb, #rrggbbaa or a palette name (white, white50, …)");
    // This must precede the range checks. A NaN compares false with everything, so it would pass
    // tests such as size <= 0 or opacity > 1. The first pair is spelled out because the list takes
    // its element type from it.
    for (const auto& [name, value] : {std::pair{"--size", o.size}, {"--opacity", o.opacity}, {"--border-width", o.borderWidth},
             {"--split-ratio", o.splitRatio}, {"--bottom-inset", o.bottomInset}})
        if (!std::isfinite(value))
            throw CLI::ValidationError(name, "must be a finite number");
    if (o.size <= 0)
        throw CLI::ValidationError("--size", "must be greater than 0");
    if (o.opacity < 0 || o.opacity > 1)
        throw CLI::ValidationError("--opacity", "must be between 0 and 1");
    if (o.borderWidth < 0)
        throw CLI::ValidationError("--border-width", "must not be negative");
    if (o.splitRatio < 0 || o.splitRatio > 1)
        throw CLI::ValidationError("--split-ratio", "must be between 0 and 1");

    std::string error;
    const auto mainPicture = loadPicture(o.main, error);
    // The second picture is loaded only if the first one was, so a null pipPicture covers both
    // failures and error holds the message of the one that failed.
    const auto pipPicture = mainPicture ? loadPicture(o.pip, error) : nullptr;
    if (!pipPicture) {
        std::cerr << "kestrel-cli compose: " << error << "\n";
        setExitCode(1);
        return;
    }

    // The window's placement as the camera screen would send it: kept inside
    // the preview area, then mapped to output pixels.
    const SizeF frameSize = frameSizeFor(frameOrientation(o.frame));
    // The mapper needs both sizes: the frame in output pixels and the preview container in points,
    // with the strip at the bottom given as the inset.
    const GeometryMapper mapper(frameSize, {screen->first, screen->second}, o.bottomInset);
    const SizeF requested{offset->first, offset->second};
    // The clamp takes the shape and size as well as the offset, since they decide how much room
    // the window needs.
    const SizeF placed = mapper.clampedOffset(*shape, requested, o.size);
    // The notice goes to stderr, which leaves stdout with just the window line and the output path
    // for scripts.
    if (placed != requested)
        std::cerr << "kestrel-cli compose: offset kept inside the preview area: " << placed.width << "," << placed.height << "\n";

    const PiPCompositor compositor(frameSize);
    const CompositionImage main{mainPicture, ColorRange::full, false};
    const CompositionImage pip{pipPicture, ColorRange::full, false};
    // Uses the clamped offset, not the requested one. The rectangle, shape, colour, opacity and
    // border matter only to the pip layout; split takes just the ratio.
    const RectF rect = mapper.pipRect(*shape, o.size, placed);
    const Composition composition = o.layout == "split"
        ? compositor.composeSplit(main, pip, o.splitRatio)
        : compositor.compose(main, pip, *shape, *color, rect, o.opacity, o.borderWidth);

    CompositionRenderer renderer;
    const int width = int(frameSize.width), height = int(frameSize.height);
    PixelBuffer frame(PixelFormat::bgra, width, height);
    bool rendered = false;
    // The nv12 path renders into the encoder's format and converts back, so the PNG shows the loss
    // from its coarser colour. Conversion is skipped if rendering fails, and both paths leave
    // their result in frame.
    if (o.target == "nv12") {
        PixelBuffer nv12(PixelFormat::nv12, width, height);
        rendered = renderer.render(composition, nv12) && CompositionRenderer::convertToBgra(nv12, frame);
    } else {
        rendered = renderer.render(composition, frame);
    }
    if (!rendered) {
        std::cerr << "kestrel-cli compose: rendering failed\n";
        setExitCode(1);
        return;
    }
    // This QImage only wraps the memory of frame without copying it, so frame must outlive it and
    // its stride must be passed along.
    const QImage image(frame.data(0), frame.width(), frame.height(), frame.stride(0), QImage::Format_ARGB32_Premultiplied);
    // The format is given explicitly, so the output is a PNG whatever extension the path has.
    if (!image.save(QString::fromStdString(o.out), "PNG")) {
        std::cerr << "kestrel-cli compose: cannot write \"" << o.out << "\"\n";
        setExitCode(1);
        return;
    }
    if (o.layout == "pip")
        std::cout << "window " << composition.window.x << "," << composition.window.y << " " << composition.window.width
                  << "x" << composition.window.height << " px (origin bottom-left)\n";
    std::cout << o.out << "\n";
}

void setup(CLI::App& app)
{
    auto* cmd = app.add_subcommand("compose", "Render one composed frame (1080x1920, or 1920x1080 with --frame landscape) "
                                              "from two pictures into a PNG");
    // The options outlive setup() through this shared pointer: CLI11 keeps references to the
    // fields and writes them during parsing, and the callback's copy keeps the object alive until
    // run() reads it.
    auto o = std::make_shared<ComposeOptions>();
    cmd->add_option("--main", o->main, "Main camera picture (PNG)")->required();
    cmd->add_option("--pip", o->pip, "Other camera picture (PNG)")->required();
    cmd->add_option("--out", o->out, "Output PNG")->required();
    cmd->add_option("--layout", o->layout, "pip or split")->capture_default_str();
    cmd->add_option("--shape", o->shape, "circle, square or portrait")->capture_default_str();
    cmd->add_option("--size", o->size, "Window height on screen, points")->capture_default_str();
    cmd->add_option("--offset", o->offset, "Window centre from the preview centre, points, X,Y (y down)")->capture_default_str();
    cmd->add_option("--opacity", o->opacity, "Window opacity 0…1")->capture_default_str();
    cmd->add_option("--border-width", o->borderWidth, "Border width, pixels")->capture_default_str();
    cmd->add_option("--border-color", o->borderColor, "#rrggbb, #rrggbbaa or white, black, yellow, red, blue, green, white50, black50")
        ->capture_default_str();
    cmd->add_option("--split-ratio", o->splitRatio, "Share of the frame for the main camera (split)")->capture_default_str();
    cmd->add_option("--screen", o->screen, "Preview container size, points, WxH")->capture_default_str();
    cmd->add_option("--bottom-inset", o->bottomInset, "Height of the bottom controls strip, points")->capture_default_str();
    cmd->add_option("--target", o->target, "Render through bgra or nv12 (the live encoder's format)")->capture_default_str();
    // Checked by the parser, so frameOrientation() in run() receives one of these two words.
    cmd->add_option("--frame", o->frame, "portrait (1080x1920) or landscape (1920x1080)")
        ->capture_default_str()
        ->check(CLI::IsMember({"portrait", "landscape"}));
    cmd->callback([o] { run(*o); });
}

// Nothing here calls setup() directly; constructing this object during static initialization hands
// it over under the command's name.
const Registration registration{{"compose", setup}};

} // namespace
} // namespace kestrel::cli::compose_command
