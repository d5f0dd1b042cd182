/*
 * Finds font files through fontconfig and opens them with SDL_ttf, caching at two levels. The
 * first level is keyed by requested family, size and weight. The second is keyed by matched file,
 * face index, size and synthetic-bold flag, so different requests that resolve to the same face
 * share one open TTF_Font. A Font holds a shared handle, so a copy stays usable after the Fonts
 * that made it are gone, and each handle closes when its last holder goes.
 */
#include "platform/font.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

namespace korvel {
namespace {

struct Match {
    std::string file;
    int index = 0;
    bool has_bold_face = false;
};

// The match uses the given weight and an upright slant after fontconfig's configured and default
// substitutions, which is why a missing family still resolves to a file; it throws only when no
// file comes back.
Match match_family(std::string_view family, bool bold) {
    if (!FcInit()) throw std::runtime_error("fontconfig cannot start");
    FcPattern* pat = FcPatternCreate();
    const std::string fam(family);
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(fam.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    Match m;
    if (found != nullptr) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
            m.file = reinterpret_cast<const char*>(file);
        }
        FcPatternGetInteger(found, FC_INDEX, 0, &m.index);
        int weight = FC_WEIGHT_REGULAR;
        FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
        // The matched face counts as bold from demibold weight upward.
        m.has_bold_face = weight >= FC_WEIGHT_DEMIBOLD;
        FcPatternDestroy(found);
    }
    if (m.file.empty()) throw std::runtime_error("no font installed for family '" + fam + "'");
    return m;
}

}  // namespace

struct Fonts::Cache {
    std::map<std::tuple<std::string, int, bool>, Font> by_request;  // family, size, bold
    std::map<std::tuple<std::string, int, int, bool>, std::shared_ptr<TTF_Font>>
        by_file;  // file, index, size, synthetic bold
};

Fonts::Fonts() : cache_(std::make_unique<Cache>()) {}
Fonts::~Fonts() = default;

std::string font_file_for(std::string_view family, bool bold, bool* has_bold_face) {
    Match m = match_family(family, bold);
    if (has_bold_face != nullptr) *has_bold_face = m.has_bold_face;
    return m.file;
}

Font Fonts::find(std::string_view family, int size, bool bold) {
    Cache& c = *cache_;
    auto key = std::make_tuple(std::string(family), size, bold);
    // A repeated request returns the cached Font without asking fontconfig again.
    if (auto it = c.by_request.find(key); it != c.by_request.end()) return it->second;

    const Match m = match_family(family, bold);
    // A family without a bold face is emboldened by the renderer.
    const bool synthetic_bold = bold && !m.has_bold_face;
    auto file_key = std::make_tuple(m.file, m.index, size, synthetic_bold);
    // operator[] inserts an empty handle on a miss; it is erased again if opening fails, so a
    // later call retries instead of finding a null entry.
    std::shared_ptr<TTF_Font>& handle = c.by_file[file_key];
    if (!handle) {
        TTF_Font* f = TTF_OpenFontIndex(m.file.c_str(), size, m.index);
        if (f == nullptr) {
            c.by_file.erase(file_key);
            throw std::runtime_error("cannot open font " + m.file + ": " + TTF_GetError());
        }
        if (synthetic_bold) TTF_SetFontStyle(f, TTF_STYLE_BOLD);
        handle = std::shared_ptr<TTF_Font>(f, TTF_CloseFont);
    }
    Font font;
    font.font_ = handle;
    font.size_ = size;
    c.by_request.emplace(std::move(key), font);
    return font;
}

int Font::measure(std::string_view utf8) const {
    // A null font, an empty string or an SDL_ttf failure all measure 0.
    if (!font_ || utf8.empty()) return 0;
    int w = 0, h = 0;
    const std::string s(utf8);
    if (TTF_SizeUTF8(font_.get(), s.c_str(), &w, &h) != 0) return 0;
    return w;
}

int Font::line_skip() const { return font_ ? TTF_FontLineSkip(font_.get()) : 0; }

Surface Font::render(std::string_view utf8, Color color) const {
    if (!font_ || utf8.empty()) return {};
    const std::string s(utf8);
    // Alpha is forced to 255, so the colour's own alpha is ignored; transparency comes only from
    // the blended rendering's anti-aliased coverage.
    SDL_Surface* r = TTF_RenderUTF8_Blended(font_.get(), s.c_str(), SDL_Color{color.r, color.g, color.b, 255});
    if (r == nullptr) throw std::runtime_error(std::string("cannot render text: ") + TTF_GetError());
    // Blending is set so that blit() lays the text over its background instead of copying the
    // transparent box.
    SDL_SetSurfaceBlendMode(r, SDL_BLENDMODE_BLEND);
    return Surface(SurfacePtr(r));
}

}  // namespace korvel
