#include "platform/ui/TextLayout.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/ui/CairoDrawing.h"

namespace platform::ui {

namespace {

constexpr const char* kSystemFamily = "DejaVu Sans";
// Bounds that keep every measure within pango's integer units.
constexpr double kLargestSize = 10000;
constexpr double kLargestExtent = 1e6;

double units(double points) {
    if (!std::isfinite(points)) return 0;
    return std::clamp(points, -kLargestExtent, kLargestExtent) * PANGO_SCALE;
}

// One pango context per thread (pango objects are not shared between threads), with the fixed
// font options that make measures and pixels the same everywhere.
class PangoEnvironment {
public:
    PangoEnvironment() {
        map_ = pango_cairo_font_map_new();
        context_ = pango_font_map_create_context(map_);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context_, options);
        cairo_font_options_destroy(options);
        // One pango unit of size per point.
        pango_cairo_context_set_resolution(context_, 72);
        pango_context_set_round_glyph_positions(context_, FALSE);
        pango_context_set_language(context_, pango_language_from_string("en"));
        pango_context_set_base_dir(context_, PANGO_DIRECTION_LTR);
    }
    ~PangoEnvironment() {
        g_object_unref(context_);
        g_object_unref(map_);
    }
    PangoEnvironment(const PangoEnvironment&) = delete;
    PangoEnvironment& operator=(const PangoEnvironment&) = delete;
    PangoContext* context() const { return context_; }

private:
    PangoFontMap* map_;
    PangoContext* context_;
};

PangoContext* pangoContext() {
    thread_local PangoEnvironment environment;
    return environment.context();
}

struct Face {
    std::string family;
    int weight = 400;
    bool italic = false;
};

// Installed faces by PostScript name, looked up once each.
std::optional<Face> installedFace(const std::string& postscriptName) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<Face>> known;
    std::lock_guard lock(mutex);
    if (auto it = known.find(postscriptName); it != known.end()) return it->second;
    std::optional<Face> face;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postscriptName.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set && set->nfont > 0) {
        FcChar8* family = nullptr;
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        if (FcPatternGetString(set->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch) {
            FcPatternGetInteger(set->fonts[0], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(set->fonts[0], FC_SLANT, 0, &slant);
            face = Face{reinterpret_cast<const char*>(family), FcWeightToOpenType(weight), slant != FC_SLANT_ROMAN};
        }
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    known[postscriptName] = face;
    return face;
}

std::optional<Face> faceOf(const std::string& name) {
    for (const auto& s : typefaceSubstitutes())
        if (name == s.name) return Face{s.family, s.weight, false};
    if (name == kSystemFontName) return Face{kSystemFamily, 400, false};
    if (name == std::string(kSystemFontName) + "-Bold") return Face{kSystemFamily, 700, false};
    return installedFace(name);
}

PangoFontDescription* describe(const Font& font) {
    // A font that is not installed draws in the system font rather than not at all.
    const Face face = faceOf(font.name).value_or(Face{kSystemFamily, 400, false});
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, face.family.c_str());
    pango_font_description_set_weight(d, PangoWeight(face.weight));
    pango_font_description_set_style(d, face.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // A size of 0 (or none that is a number) means the default size, as for the system's fonts.
    const double size = std::isfinite(font.size) && font.size > 0 ? std::min(font.size, kLargestSize) : kDefaultFontSize;
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    return d;
}

guint16 channel(double v) { return guint16(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); }

void addColor(PangoAttrList* list, const Color& c, guint start, guint end) {
    const bool grey = c.space == Color::Space::Grey;
    const double r = c.components[0];
    const double g = grey ? r : c.components[1];
    const double b = grey ? r : c.components[2];
    PangoAttribute* fg = pango_attr_foreground_new(channel(r), channel(g), channel(b));
    fg->start_index = start;
    fg->end_index = end;
    pango_attr_list_change(list, fg);
    PangoAttribute* alpha = pango_attr_foreground_alpha_new(std::max<guint16>(channel(c.alpha()), 1));
    alpha->start_index = start;
    alpha->end_index = end;
    pango_attr_list_change(list, alpha);
}

// A pango layout of the text; the caller unrefs it.
PangoLayout* makeLayout(const AttributedString& text, const TextLayoutOptions& options) {
    PangoLayout* layout = pango_layout_new(pangoContext());
    // Pango wants valid UTF-8: a damaged text draws with replacement characters, of the same length.
    std::string string = text.string;
    const gchar* end = nullptr;
    if (!g_utf8_validate(string.data(), gssize(string.size()), &end)) {
        for (std::size_t i = std::size_t(end - string.data()); i < string.size();) {
            const gchar* bad = nullptr;
            if (g_utf8_validate(string.data() + i, gssize(string.size() - i), &bad)) break;
            i = std::size_t(bad - string.data());
            string[i] = '?';
            ++i;
        }
    }
    pango_layout_set_text(layout, string.data(), int(string.size()));

    const Font defaultFont{kSystemFontName, kDefaultFontSize};
    PangoFontDescription* base = describe(defaultFont);
    pango_layout_set_font_description(layout, base);
    pango_font_description_free(base);

    PangoAttrList* list = pango_attr_list_new();
    const guint length = guint(string.size());
    for (const auto& run : text.runs) {
        if (run.location >= length) continue;
        const guint start = guint(run.location);
        const guint stop = guint(std::min<std::size_t>(run.location + run.length, length));
        const TextAttributes& a = run.attributes;
        if (a.font) {
            PangoFontDescription* d = describe(*a.font);
            PangoAttribute* attr = pango_attr_font_desc_new(d);
            pango_font_description_free(d);
            attr->start_index = start;
            attr->end_index = stop;
            pango_attr_list_change(list, attr);
        }
        if (a.color) addColor(list, *a.color, start, stop);
        if (a.underlineStyle) {
            PangoAttribute* attr =
                pango_attr_underline_new(*a.underlineStyle != 0 ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE);
            attr->start_index = start;
            attr->end_index = stop;
            pango_attr_list_change(list, attr);
        }
    }

    const ParagraphStyle style = attributesAtIndex(text, 0).paragraphStyle.value_or(ParagraphStyle{});
    const LineBreakMode mode = options.lineBreakMode.value_or(style.lineBreakMode);
    if (options.width > 0 && std::isfinite(options.width)) {
        switch (mode) {
            case LineBreakMode::WordWrapping:
                pango_layout_set_width(layout, int(units(options.width)));
                pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
                break;
            case LineBreakMode::CharWrapping:
                pango_layout_set_width(layout, int(units(options.width)));
                pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
                break;
            case LineBreakMode::Clipping: break;  // one line per paragraph, cut off by the clip
            case LineBreakMode::TruncatingHead:
            case LineBreakMode::TruncatingTail:
            case LineBreakMode::TruncatingMiddle:
                pango_layout_set_width(layout, int(units(options.width)));
                pango_layout_set_ellipsize(layout, mode == LineBreakMode::TruncatingHead   ? PANGO_ELLIPSIZE_START
                                                   : mode == LineBreakMode::TruncatingTail ? PANGO_ELLIPSIZE_END
                                                                                           : PANGO_ELLIPSIZE_MIDDLE);
                break;
        }
    }
    switch (style.alignment) {
        case TextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
        case TextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
        case TextAlignment::Justified: pango_layout_set_justify(layout, TRUE); break;
        default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    }
    if (style.lineSpacing > 0) pango_layout_set_spacing(layout, int(units(style.lineSpacing)));
    pango_layout_set_attributes(layout, list);
    if (style.maximumLineHeight > 0 && std::isfinite(style.maximumLineHeight)) {
        // Lines taller than the limit are brought down to it.
        int tallest = 0;
        for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
            PangoRectangle logical;
            pango_layout_line_get_extents(static_cast<PangoLayoutLine*>(l->data), nullptr, &logical);
            tallest = std::max(tallest, logical.height);
        }
        const int limit = int(units(style.maximumLineHeight));
        if (tallest > limit) {
            PangoAttribute* attr = pango_attr_line_height_new_absolute(limit);
            attr->start_index = 0;
            attr->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
            // A list the layout already holds would not make it lay out again.
            PangoAttrList* limited = pango_attr_list_copy(list);
            pango_attr_list_change(limited, attr);
            pango_layout_set_attributes(layout, limited);
            pango_attr_list_unref(limited);
        }
    }
    pango_attr_list_unref(list);
    return layout;
}

// Everything a layout depends on, as bytes.
std::string layoutKey(const AttributedString& text, const TextLayoutOptions& options) {
    std::string key = text.string;
    auto put = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto putText = [&](const std::string& t) {
        put(t.size());
        key += t;
    };
    put(options.width);
    put(options.height);
    put(options.lineBreakMode ? int(*options.lineBreakMode) : -1);
    for (const auto& run : text.runs) {
        put(run.location);
        put(run.length);
        const TextAttributes& a = run.attributes;
        put(char(a.font.has_value()));
        if (a.font) {
            putText(a.font->name);
            put(a.font->size);
        }
        put(char(a.color.has_value()));
        if (a.color) {
            put(a.color->space);
            put(a.color->components);
        }
        put(char(a.link.has_value()));
        put(a.underlineStyle.value_or(-1));
        put(char(a.paragraphStyle.has_value()));
        if (a.paragraphStyle) {
            put(a.paragraphStyle->alignment);
            put(a.paragraphStyle->lineSpacing);
            put(a.paragraphStyle->maximumLineHeight);
            put(a.paragraphStyle->lineBreakMode);
        }
    }
    return key;
}

// Laid-out texts of this thread, reused while the same text is measured and drawn again (shaping is
// the dear part). The pointer stays valid until the next call.
PangoLayout* cachedLayout(const AttributedString& text, const TextLayoutOptions& options) {
    struct Cache {
        std::unordered_map<std::string, PangoLayout*> layouts;
        ~Cache() { clear(); }
        void clear() {
            for (auto& [key, layout] : layouts) g_object_unref(layout);
            layouts.clear();
        }
    };
    constexpr std::size_t kCapacity = 1024;
    thread_local Cache cache;
    std::string key = layoutKey(text, options);
    if (auto it = cache.layouts.find(key); it != cache.layouts.end()) return it->second;
    if (cache.layouts.size() >= kCapacity) cache.clear();
    PangoLayout* layout = makeLayout(text, options);
    cache.layouts.emplace(std::move(key), layout);
    return layout;
}

}  // namespace

const std::vector<TypefaceSubstitute>& typefaceSubstitutes() {
    static const std::vector<TypefaceSubstitute> table{
        {"BrownPro-Regular", "Inter", 400},
        {"BrownPro-Bold", "Inter", 700},
    };
    return table;
}

std::optional<Font> fontWithName(const std::string& name, double size) {
    if (!faceOf(name)) return std::nullopt;
    return Font{name, size};
}

Font systemFontOfSize(double size) { return {kSystemFontName, size}; }
Font boldSystemFontOfSize(double size) { return {std::string(kSystemFontName) + "-Bold", size}; }

FontMetrics metricsOfFont(const Font& font) {
    PangoFontDescription* d = describe(font);
    PangoFontMetrics* m = pango_context_get_metrics(pangoContext(), d, nullptr);
    FontMetrics out;
    out.ascender = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
    out.descender = double(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    out.lineHeight = double(pango_font_metrics_get_height(m)) / PANGO_SCALE;
    if (out.lineHeight <= 0) out.lineHeight = out.ascender + out.descender;
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return out;
}

TextMeasure measureText(const AttributedString& text, const TextLayoutOptions& options) {
    TextMeasure out;
    if (text.string.empty()) return out;
    PangoLayout* layout = cachedLayout(text, options);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    out.size = {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
    out.lineCount = pango_layout_get_line_count(layout);
    out.firstBaseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    if (options.width > 0) out.size.width = std::min(out.size.width, options.width);
    if (options.height > 0 && out.size.height > options.height) {
        // Whole lines only, as many as fit.
        double used = 0;
        int lines = 0;
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoRectangle line;
            pango_layout_iter_get_line_extents(it, nullptr, &line);
            const double bottom = double(line.y + line.height) / PANGO_SCALE;
            if (bottom > options.height && lines > 0) break;
            used = bottom;
            ++lines;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        out.size.height = used;
        out.lineCount = lines;
    }
    return out;
}

Rect boundingRectWithSize(const AttributedString& text, Size size) {
    TextLayoutOptions options;
    options.width = size.width > 0 ? size.width : 0;
    const Size measured = measureText(text, options).size;
    return {{0, 0}, measured.width, measured.height};
}

std::optional<std::size_t> characterIndexAtPoint(const AttributedString& text, const TextLayoutOptions& options,
                                                 Point fromTopLeft) {
    if (text.string.empty()) return std::nullopt;
    PangoLayout* layout = cachedLayout(text, options);
    int index = 0;
    int trailing = 0;
    const bool inside =
        pango_layout_xy_to_index(layout, int(units(fromTopLeft.x)), int(units(fromTopLeft.y)), &index, &trailing);
    if (!inside) return std::nullopt;
    return std::size_t(index);
}

Rect characterRectAtIndex(const AttributedString& text, const TextLayoutOptions& options, std::size_t index) {
    PangoLayout* layout = cachedLayout(text, options);
    PangoRectangle at;
    pango_layout_index_to_pos(layout, int(std::min(index, text.string.size())), &at);
    return {{double(at.x) / PANGO_SCALE, double(at.y) / PANGO_SCALE},
            double(at.width) / PANGO_SCALE,
            double(at.height) / PANGO_SCALE};
}

TextAttributes attributesAtIndex(const AttributedString& text, std::size_t index) {
    TextAttributes out;
    for (const auto& run : text.runs) {
        if (index < run.location || index >= run.location + run.length) continue;
        const TextAttributes& a = run.attributes;
        if (a.font) out.font = a.font;
        if (a.color) out.color = a.color;
        if (a.link) out.link = a.link;
        if (a.underlineStyle) out.underlineStyle = a.underlineStyle;
        if (a.paragraphStyle) out.paragraphStyle = a.paragraphStyle;
    }
    return out;
}

std::optional<std::string> linkAtIndex(const AttributedString& text, std::size_t index) {
    return attributesAtIndex(text, index).link;
}

AttributedString plainText(std::string string, const Font& font, const Color& color) {
    AttributedString text;
    text.string = std::move(string);
    TextAttributes a;
    a.font = font;
    a.color = color;
    text.runs.push_back({0, text.string.size(), a});
    return text;
}

void detail::drawText(cairo_t* cr, const AttributedString& text, const TextLayoutOptions& options, Point anchor,
                      bool anchorIsBaseline) {
    if (text.string.empty()) return;
    PangoLayout* layout = cachedLayout(text, options);
    const bool up = userSpaceIsUp(cr);
    double top = anchor.y;
    if (anchorIsBaseline) {
        const double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        top = up ? anchor.y + baseline : anchor.y - baseline;
    }
    cairo_save(cr);
    cairo_translate(cr, anchor.x, top);
    // Pango lays lines out downwards.
    if (up) cairo_scale(cr, 1, -1);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

}  // namespace platform::ui
