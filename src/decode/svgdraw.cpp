#include "decode/enginelinux.h"

#include "decode/picturebytes.h"
#include "decode/picturelimits.h"
#include "pe/bytereader.h"
#include "pe/iconimage.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

// Drawings are drawn by librsvg from their own bytes only: it is given no file name and no base
// address, so it resolves no reference but a data: URI inside the drawing, and the process it
// runs in may open nothing once the drawing is read. What a drawing costs is bounded by that
// process's limits, not guessed from its text; the text is read only for what no limit can say:
// an entity read from outside, an embedded picture of a kind or size that may not be drawn.
namespace orvistan::decode::linux_engine {
namespace {

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Markup itself, not gzip around it.
bool isXml(std::span<const std::uint8_t> bytes) {
    return !isGzip(bytes) && looksLikeDrawing(bytes);
}

struct Inflated {
    std::vector<std::uint8_t> bytes;
    std::string failure;
};

// The gzip stream inflated by zlib, stopping as soon as it would pass the limit.
Inflated inflateBounded(std::span<const std::uint8_t> bytes) {
    Inflated out;
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        out.failure = "it cannot be inflated";
        return out;
    }
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::vector<std::uint8_t> piece(1u << 16);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const std::size_t made = piece.size() - stream.avail_out;
        if (out.bytes.size() + made > limits::largestInflated) {
            inflateEnd(&stream);
            out.bytes = {};
            out.failure = "it inflates to more than " +
                          std::to_string(limits::largestInflated >> 20) +
                          " MiB, the most a drawing may hold";
            return out;
        }
        out.bytes.insert(out.bytes.end(), piece.begin(), piece.begin() + static_cast<long>(made));
        if (made == 0 && stream.avail_in == 0 && status == Z_OK)
            status = Z_BUF_ERROR;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        out.bytes = {};
        out.failure = "it is a damaged gzip stream";
    }
    return out;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

unsigned hexValue(char c) {
    const char l = lower(c);
    return static_cast<unsigned>(l <= '9' ? l - '0' : l - 'a' + 10);
}

// The text with numeric character references (&#100; &#x64;) of ASCII characters written out, so
// a reference cannot hide "data:" from the count below.
std::string plainReferences(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = lower(text[i + 2]) == 'x';
            std::size_t j = i + (hex ? 3 : 2);
            unsigned value = 0;
            const std::size_t digitsFrom = j;
            while (j < text.size() && j - digitsFrom < 8 &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                        : std::isdigit(static_cast<unsigned char>(text[j])))) {
                value = value * (hex ? 16u : 10u) + hexValue(text[j]);
                ++j;
            }
            if (j > digitsFrom && j < text.size() && text[j] == ';' && value < 128) {
                plain.push_back(static_cast<char>(value));
                i = j;
                continue;
            }
        }
        plain.push_back(text[i]);
    }
    return plain;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The payload of the data: URI starting at `from` (just past "data:"), decoded; nullopt when what
// follows is no data: URI (prose that happens to say "data:").
std::optional<std::vector<std::uint8_t>> dataPayload(std::string_view text, std::size_t from) {
    // A media type is short; looking no further keeps a text of many "data:" linear.
    const auto inType = text.substr(from, 201).find(',');
    if (inType == std::string_view::npos || inType > 200)
        return std::nullopt;
    const std::size_t comma = from + inType;
    const std::string_view type = text.substr(from, comma - from);
    if (!std::all_of(type.begin(), type.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) ||
                   std::string_view("!#$&^_.+-/;=").find(c) != std::string_view::npos;
        }))
        return std::nullopt;
    std::string lowered(type);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    std::vector<std::uint8_t> payload;
    std::size_t i = comma + 1;
    if (lowered.ends_with(";base64")) {
        unsigned bits = 0, held = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (blank(c) || c == '=')
                continue;
            const int value = base64Value(c);
            if (value < 0)
                break;
            bits = (bits << 6) | static_cast<unsigned>(value);
            held += 6;
            if (held >= 8) {
                held -= 8;
                payload.push_back(static_cast<std::uint8_t>(bits >> held));
            }
        }
        return payload;
    }
    for (; i < text.size() && text[i] != '"' && text[i] != '\'' && text[i] != ')'; ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            payload.push_back(
                static_cast<std::uint8_t>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            payload.push_back(static_cast<std::uint8_t>(text[i]));
        }
    }
    return payload;
}
// The size an embedded PNG or JPEG says it has, or why it may not be drawn.
struct EmbeddedCheck {
    std::uint64_t pixels = 0;
    std::string failure;
};

std::optional<std::uint16_t> u16be(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2)
        return std::nullopt;
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// A JPEG's size from its first frame header; 0 x 0 when it has none.
std::pair<std::uint32_t, std::uint32_t> jpegSize(std::span<const std::uint8_t> bytes) {
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xff) {
            ++at;
            continue;
        }
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xff || marker == 0x00 || marker == 0x01 ||
            (marker >= 0xd0 && marker <= 0xd7)) {
            ++at;
            continue;
        }
        const auto length = u16be(bytes, at + 2);
        if (!length || *length < 2)
            break;
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return {u16be(bytes, at + 7).value_or(0), u16be(bytes, at + 5).value_or(0)};
        at += 2 + std::size_t{*length};
    }
    return {0, 0};
}

// librsvg decodes embedded pictures through gdk-pixbuf, whose readers of other kinds (TIFF,
// among others) would be loaded from files; a PNG's or JPEG's header gives its size, which the
// pictures' pixel budget bounds.
EmbeddedCheck checkEmbedded(std::span<const std::uint8_t> bytes) {
    EmbeddedCheck check;
    std::uint64_t width = 0, height = 0;
    if (pe::startsAsPng(bytes)) {
        const pe::ByteReader reader(bytes);
        width = reader.u32be(16).value_or(0);
        height = reader.u32be(20).value_or(0);
    } else if (isJpeg(bytes)) {
        std::tie(width, height) = jpegSize(bytes);
    } else {
        check.failure = "it embeds a picture that is neither PNG nor JPEG";
        return check;
    }
    if (width == 0 || height == 0) {
        check.failure =
            std::string("it embeds a damaged ") + (pe::startsAsPng(bytes) ? "PNG" : "JPEG");
        return check;
    }
    if (width > limits::longestSide || height > limits::longestSide) {
        check.failure = "it embeds a picture of " + sizeText(width, height) +
                        " pixels, longer than the " + std::to_string(limits::longestSide) +
                        " pixels a side may be";
        return check;
    }
    check.pixels = width * height;
    return check;
}

// Why the drawing may not be given to librsvg, and the pixels its embedded pictures hold. An
// entity declared SYSTEM or PUBLIC would be read from a file or an address.
struct Census {
    std::string failure;
    std::uint64_t embeddedPixels = 0;
};

Census census(std::string_view raw, std::uint64_t pixelsLeft) {
    Census census;
    const std::string text = plainReferences(raw);
    std::set<std::size_t> distinct;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' && text.compare(i + 1, 7, "!ENTITY") == 0) {
            const auto end = text.find('>', i);
            const std::string_view head = std::string_view(text).substr(
                i, end == std::string::npos ? std::string::npos : end - i);
            const auto quote = head.find_first_of("\"'");
            const std::string_view before = head.substr(0, quote);
            if (before.find("SYSTEM") != std::string_view::npos ||
                before.find("PUBLIC") != std::string_view::npos) {
                census.failure = "it declares an entity read from outside the drawing";
                return census;
            }
            continue;
        }
        if (lower(c) == 'd' && i + 5 <= text.size() && lower(text[i + 1]) == 'a' &&
            lower(text[i + 2]) == 't' && lower(text[i + 3]) == 'a' && text[i + 4] == ':') {
            const auto payload = dataPayload(text, i + 5);
            if (!payload)
                continue;
            const EmbeddedCheck check = checkEmbedded(*payload);
            if (!check.failure.empty()) {
                census.failure = check.failure;
                return census;
            }
            // librsvg decodes one data: URI once however often it is drawn.
            if (distinct.insert(std::hash<std::string_view>{}(asText(*payload))).second)
                census.embeddedPixels += check.pixels;
            if (census.embeddedPixels > pixelsLeft) {
                census.failure = pixelsLeft < limits::mostPixels
                                     ? "its embedded pictures hold more than the " +
                                           std::to_string(pixelsLeft) +
                                           " pixels left of the pictures' budget of " +
                                           std::to_string(limits::mostPixels >> 20) + " million"
                                     : "its embedded pictures hold more than the " +
                                           std::to_string(limits::mostPixels >> 20) +
                                           " million pixels a picture may hold";
                return census;
            }
        }
    }
    return census;
}

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

// What loads lazily from files besides the fonts: fontconfig's configuration, librsvg's worker
// threads (a blur).
constexpr std::string_view warmUpBlur =
    R"svg(<filter id="b"><feGaussianBlur stdDeviation="2"/></filter>)svg"
    R"svg(<text x="1" y="10" filter="url(#b)">Ag</text>)svg";
constexpr std::string_view warmUpImages =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)svg"
    R"svg(<image width="2" height="2" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACAQMAAABIeJ9nAAAAA1BMVEUeyB5I7tOFAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC"/>)svg"
    R"svg(<image x="2" width="2" height="2" href="data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAARCAACAAIDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABAb/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCOACqH/9k="/></svg>)svg";

// The distinct font families a drawing names (font-family="..." or font-family: ...;), the first
// of each list. A drawing that names the same family on every text names it once; more than a
// few families are drawn with what fontconfig substitutes once the filter has closed.
std::vector<std::string> namedFamilies(std::string_view text) {
    constexpr std::size_t mostFamilies = 6;
    constexpr std::size_t longestFamily = 100;
    std::vector<std::string> families;
    for (auto at = text.find("font-family");
         at != std::string_view::npos && families.size() < mostFamilies;
         at = text.find("font-family", at + 1)) {
        std::size_t i = at + 11;
        while (i < text.size() && (blank(text[i]) || text[i] == '=' || text[i] == ':' ||
                                   text[i] == '"' || text[i] == '\''))
            ++i;
        const auto end = text.find_first_of("\"',;}<>&\n", i);
        if (end == std::string_view::npos || end == i || end - i > longestFamily)
            continue;
        std::string family(text.substr(i, end - i));
        while (!family.empty() && blank(family.back()))
            family.pop_back();
        if (!family.empty() &&
            std::find(families.begin(), families.end(), family) == families.end())
            families.push_back(std::move(family));
    }
    return families;
}

// Keeps the face's font open for the process's life. Cairo opens a font's file when a text first
// needs it and may close it again; in the sandbox it could not open it again, and the text would
// be drawn without its font. Pango's choice for the family is the same file, which cairo then
// shares.
void holdFont(const std::string& family, int weight, int slant) {
    static std::vector<cairo_scaled_font_t*> held;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddInteger(pattern, FC_SLANT, slant);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
    FcPatternDestroy(match);
    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, 16, 16);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* font = cairo_scaled_font_create(face, &size, &identity, options);
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(face);
    // A face cairo holds unlocked is one it may close whenever more than ten are open (a random
    // one of them); a locked face stays open, its file mapped, for as long as the lock lasts.
    if (cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS &&
        cairo_ft_scaled_font_lock_face(font))
        held.push_back(font);
    else
        cairo_scaled_font_destroy(font);
}

void drawOnce(std::string_view text) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto opened = SvgDrawing::open(bytes, limits::mostPixels); opened.drawing)
        (void)opened.drawing->render({32, 32, 0, 0, 32, 32});
}

} // namespace

void prepareDrawing(std::span<const std::uint8_t> bytes) {
    // Only what the drawing may use is loaded: an element's name is never spelt by a reference,
    // so a drawing without the words holds no text and no picture.
    Inflated inflated;
    if (isGzip(bytes)) {
        inflated = inflateBounded(bytes);
        bytes = inflated.bytes;
    }
    const std::string_view text = asText(bytes);
    if (text.find("text") != std::string_view::npos) {
        FcInit();
        struct Face {
            std::string family;
            bool bold = false;
            bool italic = false;
        };
        // librsvg's own default, the generic families, then what the drawing names: each in
        // the weights a drawing most often asks for.
        std::vector<Face> faces = {{"Times New Roman"},
                                   {"Times New Roman", true},
                                   {"sans-serif"},
                                   {"sans-serif", true},
                                   {"serif"},
                                   {"serif", true},
                                   {"monospace"},
                                   {"monospace", true},
                                   {"monospace", false, true}};
        for (auto& family : namedFamilies(text)) {
            faces.push_back({family});
            faces.push_back({family, true});
        }
        // Cairo keeps a held face's file mapped; pango reads each face's file once more, for
        // shaping, the first time a text is laid out in it, so each face is also drawn once.
        std::string warmUp =
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32">)svg";
        warmUp += warmUpBlur;
        for (const auto& face : faces) {
            holdFont(face.family, face.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR,
                     face.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
            // namedFamilies keeps no quote, '<' or '&', so a name stands in an attribute as it is.
            warmUp += R"svg(<text x="1" y="20" font-family=")svg" + face.family + '"';
            if (face.bold)
                warmUp += R"svg( font-weight="bold")svg";
            if (face.italic)
                warmUp += R"svg( font-style="italic")svg";
            warmUp += ">Ag</text>";
        }
        warmUp += "</svg>";
        drawOnce(warmUp);
    }
    if (text.find("mage") != std::string_view::npos)
        drawOnce(warmUpImages);
}

struct SvgDrawing::Handle {
    RsvgHandle* rsvg = nullptr;
    ~Handle() {
        if (rsvg)
            g_object_unref(rsvg);
    }
};

SvgDrawing::SvgDrawing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
SvgDrawing::~SvgDrawing() = default;

SvgDrawing::Opened SvgDrawing::open(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    Opened opened;
    const auto refused = [&](protocol::Status status, std::string why) {
        opened.status = status;
        opened.failure = std::move(why);
        return std::move(opened);
    };
    Inflated inflated;
    if (isGzip(bytes)) {
        inflated = inflateBounded(bytes);
        if (!inflated.failure.empty())
            return refused(protocol::Status::Refused, inflated.failure);
        bytes = inflated.bytes;
        // What librsvg takes must be the drawing itself: it would inflate another gzip stream
        // without a limit.
        if (!isXml(bytes))
            return refused(protocol::Status::Refused, "it holds no SVG drawing");
    }
    const Census counted = census(asText(bytes), pixelsLeft);
    if (!counted.failure.empty())
        return refused(protocol::Status::Refused, counted.failure);

    auto handle = std::make_unique<Handle>();
    GError* error = nullptr;
    // From its bytes, with no base file: librsvg then resolves no reference but data: URIs.
    handle->rsvg = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
    if (!handle->rsvg) {
        std::string why = std::string("it is not an SVG drawing that can be rendered (") +
                          (error ? error->message : "unknown error") + ")";
        if (error)
            g_error_free(error);
        return refused(protocol::Status::Refused, std::move(why));
    }
    rsvg_handle_set_dpi(handle->rsvg, 96);

    std::unique_ptr<SvgDrawing> drawing(new SvgDrawing(std::move(handle)));
    drawing->m_embeddedPixels = counted.embeddedPixels;
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(drawing->m_handle->rsvg, &hasWidth, &width, &hasHeight,
                                         &height, &hasViewBox, &viewBox);
    double w = 0, h = 0;
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) {
        w = viewBox.width;
        h = viewBox.height;
    } else if (!rsvg_handle_get_intrinsic_size_in_pixels(drawing->m_handle->rsvg, &w, &h)) {
        w = h = 0;
    }
    // Only the proportions matter: a drawing is rendered at each image's own size.
    if (w > 0 && h > 0 && std::isfinite(w / h)) {
        const double ratio = w / h;
        if (ratio >= 1)
            drawing->m_height = static_cast<std::uint32_t>(std::clamp(256 / ratio, 1.0, 256.0));
        else
            drawing->m_width = static_cast<std::uint32_t>(std::clamp(256 * ratio, 1.0, 256.0));
    }
    const Rgba probe = drawing->render({drawing->m_width, drawing->m_height, 0, 0,
                                        static_cast<double>(drawing->m_width),
                                        static_cast<double>(drawing->m_height)});
    if (probe.empty())
        return refused(protocol::Status::LibraryFailed, "librsvg cannot render it");
    if (drawsNothing(probe))
        return refused(protocol::Status::Refused, "it draws nothing: every pixel is transparent");
    opened.drawing = std::move(drawing);
    return opened;
}

Rgba SvgDrawing::render(const RenderRequest& request) const {
    Rgba out;
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(request.width), static_cast<int>(request.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return out;
    }
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{request.x, request.y, request.w, request.h};
    GError* error = nullptr;
    bool drawn = rsvg_handle_render_document(m_handle->rsvg, cr, &viewport, &error);
    if (error)
        g_error_free(error);
    drawn = drawn && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (drawn) {
        // Cairo keeps premultiplied ARGB in native 32-bit words; the encoders take straight RGBA.
        out.width = request.width;
        out.height = request.height;
        out.pixels.resize(std::size_t{out.width} * out.height * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
        for (std::uint32_t row = 0; row < out.height; ++row) {
            for (std::uint32_t column = 0; column < out.width; ++column) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, data + row * stride + std::size_t{column} * 4, 4);
                const std::uint32_t a = pixel >> 24;
                std::uint8_t* to = out.pixels.data() + out.at(column, row);
                to[3] = static_cast<std::uint8_t>(a);
                if (a == 0)
                    continue;
                to[0] = unpremultiply((pixel >> 16) & 0xff, a);
                to[1] = unpremultiply((pixel >> 8) & 0xff, a);
                to[2] = unpremultiply(pixel & 0xff, a);
            }
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

} // namespace orvistan::decode::linux_engine
