#include "repaint/drawing.h"

#include "repaint/picturelimits.h"
#include "repaint/rasterdecode.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

// librsvg offers no way to stop a drawing under way and no limit on what one costs, so its work is
// bounded before it starts: the text is counted (elements, text, filters) and every embedded
// picture's header is read, and the drawing is refused when one count is over its limit. That
// keeps the renderer in this process, with no helper program to find and run.
namespace orvistan::repaint {
namespace {

constexpr std::uint8_t gzipMagic[2] = {0x1f, 0x8b};

bool isGzip(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == gzipMagic[0] && bytes[1] == gzipMagic[1];
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isXml(std::span<const std::uint8_t> bytes) {
    std::string_view text = asText(bytes);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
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

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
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

// The elements a drawing shows once every <use> is replaced by what it repeats (recursively), and
// every marker by one copy per vertex of the shape it marks, as librsvg draws them: a few nested
// <use> elements can repeat a shape a billion times, which librsvg stops only after half a
// million (two seconds); a marker of a hundred shapes on a path of 5,000 points takes five.
// Counted on the tags' attributes, capped at cap + 1.
// An element's name without its namespace prefix ("svg:use" is a use).
std::string_view localName(std::string_view name) {
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return name;
}

constexpr std::string_view markerProperties[] = {"marker-start", "marker-mid", "marker-end",
                                                 "marker"};

// The id in "url(#id)", or nothing.
std::string_view urlTarget(std::string_view value) {
    const auto url = value.find("url(#");
    if (url == std::string_view::npos)
        return {};
    value.remove_prefix(url + 5);
    const auto end = value.find(')');
    return end == std::string_view::npos ? std::string_view{} : value.substr(0, end);
}

// Each "name: value" of a style attribute or a style sheet, names trimmed; a sheet's
// selectors and braces only separate them.
template <typename Each> void declarations(std::string_view css, Each each) {
    while (!css.empty()) {
        const auto stop = css.find_first_of(";{}");
        const std::string_view declaration = css.substr(0, stop);
        css = stop == std::string_view::npos ? std::string_view{} : css.substr(stop + 1);
        const auto colon = declaration.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = declaration.substr(0, colon);
        while (!name.empty() && blank(name.front()))
            name.remove_prefix(1);
        while (!name.empty() && blank(name.back()))
            name.remove_suffix(1);
        each(name, declaration.substr(colon + 1));
    }
}

// A property's name, which style sheets take in any case.
bool isProperty(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(),
                                                      [](char a, char b) { return lower(a) == b; });
}

bool isMarkerProperty(std::string_view name) {
    return std::any_of(std::begin(markerProperties), std::end(markerProperties),
                       [name](std::string_view marker) { return isProperty(name, marker); });
}

class UseExpansion {
public:
    explicit UseExpansion(std::string_view text) : m_text(text) { scan(); }

    // Filter steps drawn: each use of a filter runs every primitive of it over the element, also
    // in each copy a <use> makes, and a filter set in a style sheet on every element its rule
    // may match.
    [[nodiscard]] std::uint64_t filterSteps(std::uint64_t cap) {
        m_cap = cap;
        std::uint64_t total = 0;
        const auto add = [&](std::uint64_t steps) { total = std::min(cap + 1, total + steps); };
        for (const Filtered& filtered : m_filtered)
            add(stepsOf(filtered.filter));
        for (const SheetFilter& filter : m_sheetFilters)
            add(stepsOf(filter.filter) * filter.elements);
        for (const Use& use : m_uses)
            if (total <= cap)
                add(use.times * filteredIn(use.target, 0));
        return total;
    }

    // Rules of the style sheets that set a filter or a marker.
    [[nodiscard]] std::size_t sheetRules() const { return m_sheetRules; }

    [[nodiscard]] std::uint64_t drawn(std::uint64_t cap) {
        m_cap = cap;
        std::uint64_t total = m_elements;
        for (const Use& use : m_uses) {
            total = std::min(cap + 1, total + use.times * expanded(use.target, 0));
            if (total > cap)
                break;
        }
        return total;
    }

private:
    struct Range {
        std::uint64_t first = 0, end = 0; // element indexes of the element and its descendants
    };
    struct Use {
        std::uint64_t at = 0;
        std::string_view target; // the id after '#'
        std::uint64_t times = 1;
    };
    struct Open {
        std::uint64_t first = 0;
        std::string_view id;
    };
    struct Filtered {
        std::uint64_t at = 0;
        std::string_view filter; // the id after '#'
    };
    // What a style sheet's selector can match an element by.
    struct Tagged {
        std::uint64_t at = 0;
        std::string_view name, id, classes;
        std::uint64_t vertices = 0; // of a shape with points, which markers mark; 0 otherwise
    };
    struct SheetFilter {
        std::string_view filter;
        std::uint64_t elements = 0; // that its rule may match
    };

    // Whether the last compound of one selector ("g .shadow", "#logo", "path:hover") may match
    // the element: by its id, else one class, else its name. A selector read no further matches
    // every element, so the count errs only upwards.
    static bool mayMatch(std::string_view selector, const Tagged& element) {
        while (!selector.empty() && blank(selector.back()))
            selector.remove_suffix(1);
        if (const auto last = selector.find_last_of(" \t\r\n>+~"); last != std::string_view::npos)
            selector.remove_prefix(last + 1);
        selector = selector.substr(0, selector.find_first_of(":["));
        const auto readable = [](std::string_view name) {
            return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
            });
        };
        const auto after = [&](std::size_t at) {
            const std::string_view rest = selector.substr(at + 1);
            return rest.substr(0, rest.find_first_of(".#"));
        };
        if (const auto hash = selector.find('#'); hash != std::string_view::npos)
            return !readable(after(hash)) || after(hash) == element.id;
        if (const auto dot = selector.find('.'); dot != std::string_view::npos) {
            const std::string_view wanted = after(dot);
            if (!readable(wanted))
                return true;
            std::string_view classes = element.classes;
            while (!classes.empty()) {
                const auto gap = classes.find_first_of(" \t\r\n");
                if (classes.substr(0, gap) == wanted)
                    return true;
                classes =
                    gap == std::string_view::npos ? std::string_view{} : classes.substr(gap + 1);
            }
            return false;
        }
        return !readable(selector) || selector == element.name;
    }

    // Each rule of a style sheet, as its selector list and its declarations; the selectors of a
    // rule nested in @media are the innermost ones.
    template <typename Each> static void rules(std::string_view sheet, Each each) {
        while (!sheet.empty()) {
            const auto close = sheet.find('}');
            const std::string_view rule = sheet.substr(0, close);
            sheet = close == std::string_view::npos ? std::string_view{} : sheet.substr(close + 1);
            const auto open = rule.rfind('{');
            if (open == std::string_view::npos)
                continue;
            std::string_view selectors = rule.substr(0, open);
            if (const auto outer = selectors.rfind('{'); outer != std::string_view::npos)
                selectors.remove_prefix(outer + 1);
            each(selectors, rule.substr(open + 1));
        }
    }

    // The elements one of a rule's comma-separated selectors may match.
    template <typename Each> void matching(std::string_view selectors, Each each) const {
        for (const Tagged& element : m_tagged) {
            std::string_view rest = selectors;
            bool matched = false;
            while (!matched) {
                const auto comma = rest.find(',');
                matched = mayMatch(rest.substr(0, comma), element);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
            if (matched)
                each(element);
        }
    }

    static std::string_view attribute(std::string_view attributes, std::string_view wanted) {
        std::size_t i = 0;
        while (i < attributes.size()) {
            while (i < attributes.size() && !nameChar(attributes[i]))
                ++i;
            const std::size_t nameStart = i;
            while (i < attributes.size() && nameChar(attributes[i]))
                ++i;
            const std::string_view name = attributes.substr(nameStart, i - nameStart);
            while (i < attributes.size() && blank(attributes[i]))
                ++i;
            if (i >= attributes.size() || attributes[i] != '=')
                continue;
            ++i;
            while (i < attributes.size() && blank(attributes[i]))
                ++i;
            if (i >= attributes.size() || (attributes[i] != '"' && attributes[i] != '\''))
                continue;
            const char quote = attributes[i++];
            const auto close = attributes.find(quote, i);
            if (close == std::string_view::npos)
                return {};
            if (name == wanted)
                return attributes.substr(i, close - i);
            i = close + 1;
        }
        return {};
    }

    void scan() {
        const std::string_view text = m_text;
        std::vector<Open> open;
        for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i)) {
            const auto skipTo = [&](std::string_view end) {
                const auto at = text.find(end, i);
                i = at == std::string_view::npos ? text.size() : at + end.size();
            };
            const std::string_view rest = text.substr(i);
            if (rest.starts_with("<!--")) {
                skipTo("-->");
            } else if (rest.starts_with("<![CDATA[")) {
                skipTo("]]>");
            } else if (rest.starts_with("<?")) {
                skipTo("?>");
            } else if (rest.starts_with("<!")) {
                skipTo(">");
            } else if (rest.starts_with("</")) {
                if (!open.empty()) {
                    close(open.back());
                    open.pop_back();
                }
                skipTo(">");
            } else {
                std::size_t end = i + 1;
                while (end < text.size() && nameChar(text[end]))
                    ++end;
                const std::string_view name = text.substr(i + 1, end - i - 1);
                char quote = 0;
                while (end < text.size() && (quote != 0 || text[end] != '>')) {
                    if (quote == 0 && (text[end] == '"' || text[end] == '\''))
                        quote = text[end];
                    else if (quote != 0 && text[end] == quote)
                        quote = 0;
                    ++end;
                }
                const std::string_view attributes =
                    text.substr(i + 1 + name.size(), end - i - 1 - name.size());
                const bool selfClosing = attributes.ends_with("/");
                i = end;
                if (name.empty())
                    continue;
                const Open element{m_elements++, attribute(attributes, "id")};
                m_tagged.push_back(
                    {element.first, localName(name), element.id, attribute(attributes, "class")});
                if (localName(name) == "style" && !selfClosing) {
                    const auto sheetEnd = text.find("</", i);
                    m_sheets.push_back(text.substr(i + 1, sheetEnd == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : sheetEnd - i - 1));
                }
                std::string_view filter = urlTarget(attribute(attributes, "filter"));
                declarations(attribute(attributes, "style"),
                             [&](std::string_view property, std::string_view value) {
                                 if (isProperty(property, "filter") && !urlTarget(value).empty())
                                     filter = urlTarget(value);
                             });
                if (!filter.empty())
                    m_filtered.push_back({element.first, filter});
                if (localName(name) == "use") {
                    std::string_view href = attribute(attributes, "href");
                    if (href.empty())
                        href = attribute(attributes, "xlink:href");
                    if (href.starts_with("#"))
                        m_uses.push_back({element.first, href.substr(1)});
                }
                addMarkers(element.first, attributes);
                if (selfClosing)
                    close(element);
                else
                    open.push_back(element);
            }
        }
        while (!open.empty()) {
            close(open.back());
            open.pop_back();
        }
        // A style sheet's rule applies to every element its selectors match: a drawing that
        // filters or marks one shape passes, one whose rule repeats a filter or a marker on
        // thousands does not.
        for (const std::string_view sheet : m_sheets)
            rules(sheet, [&](std::string_view selectors, std::string_view body) {
                declarations(body, [&](std::string_view property, std::string_view value) {
                    const std::string_view target = urlTarget(value);
                    if (target.empty() ||
                        (!isProperty(property, "filter") && !isMarkerProperty(property)))
                        return;
                    // Each such rule is matched against every element, so their number is
                    // bounded as the uses of filters are.
                    if (++m_sheetRules > limits::mostSvgFilterUses)
                        return;
                    if (isProperty(property, "filter")) {
                        SheetFilter filter{target, 0};
                        matching(selectors, [&](const Tagged&) { ++filter.elements; });
                        m_sheetFilters.push_back(filter);
                    } else if (isMarkerProperty(property)) {
                        matching(selectors, [&](const Tagged& element) {
                            if (element.vertices != 0)
                                m_uses.push_back({element.at, target, element.vertices});
                        });
                    }
                });
            });
        std::stable_sort(m_uses.begin(), m_uses.end(),
                         [](const Use& a, const Use& b) { return a.at < b.at; });
    }

    // A marker is drawn at most once per vertex: about one per two numbers of the shape's
    // points. It may be set by an attribute or in the style attribute.
    void addMarkers(std::uint64_t at, std::string_view attributes) {
        std::string_view points = attribute(attributes, "d");
        if (points.empty())
            points = attribute(attributes, "points");
        std::uint64_t numbers = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (std::isdigit(static_cast<unsigned char>(points[i])) &&
                (i == 0 || !std::isdigit(static_cast<unsigned char>(points[i - 1]))) &&
                (i == 0 || points[i - 1] != '.'))
                ++numbers;
        const std::uint64_t vertices = numbers / 2 + 2;
        if (!points.empty() && !m_tagged.empty() && m_tagged.back().at == at)
            m_tagged.back().vertices = vertices;
        const auto add = [&](std::string_view value) {
            if (const std::string_view target = urlTarget(value); !target.empty())
                m_uses.push_back({at, target, vertices});
        };
        for (const std::string_view property : markerProperties)
            add(attribute(attributes, property));
        declarations(attribute(attributes, "style"),
                     [&](std::string_view property, std::string_view value) {
                         if (isMarkerProperty(property))
                             add(value);
                     });
    }

    void close(const Open& element) {
        if (!element.id.empty())
            m_ranges.emplace(element.id, Range{element.first, m_elements});
    }

    // Copies of copies nest a few levels in a drawing; a longer chain is taken as too large, so
    // that the count's own recursion stays shallow.
    static constexpr int deepestCopy = 100;

    // The first item of a list kept in element order that lies at or after the range's start.
    template <typename List> static auto firstIn(const List& list, const Range& range) {
        return std::lower_bound(list.begin(), list.end(), range.first,
                                [](const auto& item, std::uint64_t at) { return item.at < at; });
    }

    // What one copy of the element `id` costs with all it holds, each <use> inside it counting
    // what its copy costs; `own` gives the cost of the element's range by itself. Memoised in
    // `known`, capped at m_cap + 1.
    template <typename Own>
    std::uint64_t copied(std::string_view id, int depth,
                         std::map<std::string_view, std::uint64_t>& known, const Own& own) {
        if (const auto seen = known.find(id); seen != known.end())
            return seen->second;
        if (depth > deepestCopy)
            return m_cap + 1;
        const auto range = m_ranges.find(id);
        if (range == m_ranges.end())
            return 0;
        // A reference back into itself is drawn by librsvg as nothing.
        known[id] = 0;
        std::uint64_t total = std::min(m_cap + 1, own(range->second));
        for (auto use = firstIn(m_uses, range->second);
             use != m_uses.end() && use->at < range->second.end && total <= m_cap; ++use)
            total = std::min(m_cap + 1,
                             total + use->times * copied(use->target, depth + 1, known, own));
        known[id] = total;
        return total;
    }

    std::uint64_t expanded(std::string_view id, int depth) {
        return copied(id, depth, m_expanded,
                      [](const Range& range) { return range.end - range.first; });
    }

    // The primitives of a filter: the elements inside it, one at the least.
    std::uint64_t stepsOf(std::string_view filter) const {
        const auto range = m_ranges.find(filter);
        return range == m_ranges.end()
                   ? 0
                   : std::max<std::uint64_t>(1, range->second.end - range->second.first - 1);
    }

    // The filter steps of one copy of the element `id` and what it holds, its own copies too.
    std::uint64_t filteredIn(std::string_view id, int depth) {
        return copied(id, depth, m_filteredIn, [this](const Range& range) {
            std::uint64_t steps = 0;
            for (auto f = firstIn(m_filtered, range);
                 f != m_filtered.end() && f->at < range.end && steps <= m_cap; ++f)
                steps += stepsOf(f->filter);
            return steps;
        });
    }

    std::string_view m_text;
    std::uint64_t m_elements = 0;
    std::uint64_t m_cap = 0;
    std::vector<Use> m_uses;
    std::map<std::string_view, Range> m_ranges;
    std::map<std::string_view, std::uint64_t> m_expanded;
    std::vector<Filtered> m_filtered; // in element order
    std::vector<Tagged> m_tagged;     // every element, in element order
    std::vector<std::string_view> m_sheets;
    std::vector<SheetFilter> m_sheetFilters;
    std::size_t m_sheetRules = 0;
    std::map<std::string_view, std::uint64_t> m_filteredIn;
};

struct Census {
    std::string failure;
    std::uint64_t embeddedPixels = 0;
};

std::string overLimit(std::size_t limit, std::string_view what) {
    return "it holds more than " + std::to_string(limit) + " " + std::string(what) +
           ", the most a drawing may hold";
}

// Why the entity declared at `at` cannot be let through, if it cannot. The parser writes an
// entity's text out wherever it is named, after the count has seen it once, so one that holds
// markup, a reference or a picture could repeat a shape, a filter or a picture past every limit;
// a name for a namespace, as drawing programs declare, holds none. `closed` turns false at a
// declaration that never ends, so that no later one is searched to the end of the text again.
std::optional<std::string> entityFailure(std::string_view text, std::size_t at, bool& closed) {
    const auto quote = text.find_first_of("\"'>", at);
    const auto end = quote == std::string_view::npos || text[quote] == '>'
                         ? quote
                         : text.find(text[quote], quote + 1);
    if (end == std::string_view::npos) {
        closed = false;
        return std::nullopt;
    }
    const std::string_view head = text.substr(at, (quote < end ? quote : end) - at);
    if (head.find("SYSTEM") != std::string_view::npos ||
        head.find("PUBLIC") != std::string_view::npos)
        return "it declares an entity read from outside the drawing";
    if (text[quote] == '>')
        return std::nullopt;
    const std::string_view value = text.substr(quote + 1, end - quote - 1);
    std::string lowered(value);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    // A paint taken from a gradient costs nothing more however often it is named; a filter or a
    // marker does, and so does a bare url(), which an attribute such as filter="&e;" takes.
    std::size_t urls = 0, paints = 0;
    for (auto u = lowered.find("url("); u != std::string::npos; u = lowered.find("url(", u + 1))
        ++urls;
    bool repeatsCost = false;
    declarations(lowered, [&](std::string_view property, std::string_view declared) {
        std::size_t here = 0;
        for (auto u = declared.find("url("); u != std::string_view::npos;
             u = declared.find("url(", u + 1))
            ++here;
        if (here != 0 && (isProperty(property, "filter") || isMarkerProperty(property)))
            repeatsCost = true;
        paints += here;
    });
    if (value.find_first_of("<&%") != std::string_view::npos ||
        lowered.find("data:") != std::string::npos || repeatsCost || paints != urls)
        return "it declares an entity that holds markup, a reference, a filter, a marker or a "
               "picture";
    return std::nullopt;
}

// What the drawing will cost librsvg, counted on its text; a failure names the first limit
// passed. Counting start tags of any kind counts a little too much (tags in comments), never
// too little.
Census census(std::string_view raw, std::uint64_t pixelsLeft) {
    Census census;
    const std::string text = plainReferences(raw);
    std::size_t elements = 0, texts = 0, filterUses = 0, embedded = 0;
    std::uint64_t drawnPixels = 0;
    std::set<std::size_t> distinct;
    bool declarationsClosed = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' && i + 1 < text.size()) {
            if (declarationsClosed && text.compare(i + 1, 7, "!ENTITY") == 0 &&
                i + 8 < text.size() && blank(text[i + 8])) {
                if (const auto failure = entityFailure(text, i, declarationsClosed)) {
                    census.failure = *failure;
                    return census;
                }
            }
            if (!std::isalpha(static_cast<unsigned char>(text[i + 1])) && text[i + 1] != '_')
                continue;
            if (++elements > limits::mostSvgElements) {
                census.failure = overLimit(limits::mostSvgElements, "elements");
                return census;
            }
            std::size_t end = i + 1;
            while (end < text.size() && nameChar(text[end]))
                ++end;
            const std::string_view name =
                localName(std::string_view(text).substr(i + 1, end - i - 1));
            if ((name == "text" || name == "tspan" || name == "textPath") &&
                ++texts > limits::mostSvgTexts) {
                census.failure = overLimit(limits::mostSvgTexts, "text elements");
                return census;
            }
            continue;
        }
        if (lower(c) == 'f' && text.compare(i, 6, "filter") == 0 &&
            (i == 0 || text[i - 1] != '<')) {
            std::size_t j = i + 6;
            while (j < text.size() && blank(text[j]))
                ++j;
            if (j < text.size() && (text[j] == '=' || text[j] == ':') &&
                ++filterUses > limits::mostSvgFilterUses) {
                census.failure = overLimit(limits::mostSvgFilterUses, "uses of filters");
                return census;
            }
            continue;
        }
        if (lower(c) == 'd' && i + 5 <= text.size() && lower(text[i + 1]) == 'a' &&
            lower(text[i + 2]) == 't' && lower(text[i + 3]) == 'a' && text[i + 4] == ':') {
            const auto payload = dataPayload(text, i + 5);
            if (!payload)
                continue;
            if (++embedded > limits::mostEmbedded) {
                census.failure = overLimit(limits::mostEmbedded, "embedded pictures");
                return census;
            }
            const EmbeddedCheck check = checkEmbedded(*payload);
            if (!check.failure.empty()) {
                census.failure = check.failure;
                return census;
            }
            // librsvg decodes one data: URI once however often it is drawn, but draws it anew
            // each time.
            if (distinct.insert(std::hash<std::string_view>{}(asText(*payload))).second)
                census.embeddedPixels += check.pixels;
            drawnPixels += check.pixels;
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
            if (drawnPixels > limits::mostEmbeddedPixelsDrawn) {
                census.failure = "its embedded pictures, counted each time they are drawn, hold "
                                 "more than the " +
                                 std::to_string(limits::mostEmbeddedPixelsDrawn >> 20) +
                                 " million pixels a drawing may draw";
                return census;
            }
        }
    }
    UseExpansion expansion(text);
    if (expansion.sheetRules() > limits::mostSvgFilterUses)
        census.failure =
            overLimit(limits::mostSvgFilterUses, "style sheet rules that set a filter or a marker");
    else if (expansion.drawn(limits::mostSvgElements) > limits::mostSvgElements)
        census.failure = overLimit(limits::mostSvgElements, "elements once each <use> is drawn");
    else if (expansion.filterSteps(limits::mostSvgFilterSteps) > limits::mostSvgFilterSteps)
        census.failure = overLimit(limits::mostSvgFilterSteps, "filter steps once each filter is "
                                                               "applied");
    return census;
}

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

} // namespace

struct Drawing::Handle {
    RsvgHandle* rsvg = nullptr;
    ~Handle() {
        if (rsvg)
            g_object_unref(rsvg);
    }
};

Drawing::Drawing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
Drawing::~Drawing() = default;

bool looksLikeDrawing(std::span<const std::uint8_t> bytes) {
    return isGzip(bytes) || isXml(bytes);
}

Drawing::Opened Drawing::open(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    Opened opened;
    Inflated inflated;
    if (isGzip(bytes)) {
        inflated = inflateBounded(bytes);
        if (!inflated.failure.empty()) {
            opened.failure = inflated.failure;
            return opened;
        }
        bytes = inflated.bytes;
        // What librsvg takes must be the drawing itself: it would inflate another gzip stream
        // without a limit.
        if (!isXml(bytes)) {
            opened.failure = "it holds no SVG drawing";
            return opened;
        }
    }
    const Census counted = census(asText(bytes), pixelsLeft);
    if (!counted.failure.empty()) {
        opened.failure = counted.failure;
        return opened;
    }

    auto handle = std::make_unique<Handle>();
    GError* error = nullptr;
    // From its bytes, with no base file: librsvg then resolves no reference but data: URIs.
    handle->rsvg = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
    if (!handle->rsvg) {
        opened.failure = std::string("it is not an SVG drawing that can be rendered (") +
                         (error ? error->message : "unknown error") + ")";
        if (error)
            g_error_free(error);
        return opened;
    }
    rsvg_handle_set_dpi(handle->rsvg, 96);

    std::shared_ptr<Drawing> drawing(new Drawing(std::move(handle)));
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
    const Rgba probe = drawing->render(drawing->m_width, drawing->m_height, 0, 0, drawing->m_width,
                                       drawing->m_height);
    if (probe.empty()) {
        opened.failure = "librsvg cannot render it";
        return opened;
    }
    if (drawsNothing(probe)) {
        opened.failure = "it draws nothing: every pixel is transparent";
        return opened;
    }
    opened.drawing = std::move(drawing);
    return opened;
}

Rgba Drawing::render(std::uint32_t width, std::uint32_t height, double x, double y, double w,
                     double h) const {
    Rgba out;
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return out;
    }
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{x, y, w, h};
    GError* error = nullptr;
    bool drawn = false;
    {
        const std::lock_guard lock(m_mutex);
        drawn = rsvg_handle_render_document(m_handle->rsvg, cr, &viewport, &error);
    }
    if (error)
        g_error_free(error);
    drawn = drawn && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (drawn) {
        // Cairo keeps premultiplied ARGB in native 32-bit words; the encoders take straight RGBA.
        out.width = width;
        out.height = height;
        out.pixels.resize(std::size_t{width} * height * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
        for (std::uint32_t row = 0; row < height; ++row) {
            for (std::uint32_t column = 0; column < width; ++column) {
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

} // namespace orvistan::repaint
