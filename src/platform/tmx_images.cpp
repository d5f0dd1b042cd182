// Tileset pictures cut into tiles. Kept apart from the parser so the parser needs no SDL.
#include <SDL.h>

#include <set>

#include "platform/media.hpp"
#include "platform/tmx.hpp"

namespace korvel::tmx {
namespace {

// Gathers each distinct non-zero tile id used by tile cells and tile objects, recursing into
// groups. Cell values have their flip bits masked off, so a flipped and an unflipped use of one
// tile share a single entry.
void collect_gids(const std::vector<Layer>& layers, std::set<std::uint32_t>& out) {
    for (const Layer& l : layers) {
        for (const std::uint32_t g : l.gids) {
            if ((g & GID_MASK) != 0) out.insert(g & GID_MASK);
        }
        for (const Object& o : l.objects) {
            if (o.kind == Object::Kind::Tile && o.gid != 0) out.insert(o.gid);
        }
        collect_gids(l.layers, out);
    }
}

// The "trans" colour of old tilesets becomes real transparency, once per picture.
void key_out(Surface& image, int rgb) {
    SDL_Surface* s = image.sdl();
    // If the surface cannot be locked, the picture stays unkeyed instead of failing the load.
    if (SDL_LockSurface(s) != 0) return;
    const Uint32 key =
        SDL_MapRGB(s->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb));
    const Uint32 colour_mask = s->format->Rmask | s->format->Gmask | s->format->Bmask;
    for (int y = 0; y < s->h; ++y) {
        auto* row =
            reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            // Only the colour bits are compared; a match is set to 0 as a whole word, which also
            // clears any alpha bits.
            if ((row[x] & colour_mask) == (key & colour_mask)) row[x] = 0;
        }
    }
    SDL_UnlockSurface(s);
}

}  // namespace

// Walks the used ids in ascending order, decodes a picture file on its first use (keying out its
// "trans" colour once then), and copies each tile's rectangle into a surface of its own. The
// decoded pictures are local, so only the cut tiles outlive the constructor.
TileImages::TileImages(const Map& map) {
    std::set<std::uint32_t> gids;
    collect_gids(map.layers, gids);
    std::map<std::string, Surface> pictures;  // each file decoded once
    for (const std::uint32_t gid : gids) {
        const TileSource source = map.tile_source(gid);
        auto it = pictures.find(source.image_path);
        if (it == pictures.end()) {
            Surface picture;
            try {
                picture = load_image(source.image_path);
            } catch (const std::exception& e) {
                throw TmxError(map.path + ": cannot load tileset image: " + e.what());
            }
            if (source.transparent_rgb >= 0) key_out(picture, source.transparent_rgb);
            it = pictures.emplace(source.image_path, std::move(picture)).first;
        }
        const Surface& picture = it->second;
        Rect src = source.src;
        // A 48 × 64 collection picture becomes the source rectangle (0, 0, 48, 64).
        if (src.width == 0) src = Rect(0, 0, picture.width(), picture.height());
        // A tile at left 96 with width 32 in a 120-pixel-wide image (right edge 128) is refused
        // here.
        if (src.left < 0 || src.top < 0 || src.width <= 0 || src.height <= 0 || src.right() > picture.width() ||
            src.bottom() > picture.height()) {
            throw TmxError(map.path + ": tile id " + std::to_string(gid) + " lies outside its image '" +
                           source.image_path + "' (" + std::to_string(picture.width()) + "x" +
                           std::to_string(picture.height()) + ")");
        }
        Surface tile = Surface::create(src.width, src.height, true);
        // A plain copy keeps each pixel's alpha as it is; the tile then blends when drawn.
        SDL_SetSurfaceBlendMode(picture.sdl(), SDL_BLENDMODE_NONE);
        SDL_Rect from{src.left, src.top, src.width, src.height};
        const int rc = SDL_BlitSurface(picture.sdl(), &from, tile.sdl(), nullptr);
        // The picture goes back to blending before the result is checked, so a failed cut leaves
        // it in the same mode as a good one.
        SDL_SetSurfaceBlendMode(picture.sdl(), SDL_BLENDMODE_BLEND);
        if (rc != 0) throw TmxError(map.path + ": cannot cut tile " + std::to_string(gid) + ": " + SDL_GetError());
        tiles_.emplace(gid, std::move(tile));
    }
}

// Flip bits are masked off, so every flipped form of an id gives the same surface; 0 and ids never
// collected give null.
const Surface* TileImages::tile(std::uint32_t gid) const {
    const auto it = tiles_.find(gid & GID_MASK);
    return it == tiles_.end() ? nullptr : &it->second;
}

}  // namespace korvel::tmx
