/*
 * Keeps the menus' background decoded once per file and only rescaled for each new window size. It
 * also keeps each rendered line of text by its string, size and colour, so that lines drawn every
 * frame are rendered once.
 */
#include "main/menu_look.hpp"

#include <utility>

#include "platform/draw.hpp"
#include "platform/media.hpp"

namespace korvel::shell {
namespace {

// Only r, g and b go into the key, as 0xRRGGBB: r 255, g 128, b 0 gives 0xFF8000.
std::uint32_t pack(Color c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

}  // namespace

void MenuLook::refresh_layout(const Surface& screen) {
    const std::string path = files_->path({"Jeux", "assets", "fond.png"});
    // The file is decoded only on first use or when its path changes; a resize only rescales.
    if (source_.empty() || source_path_ != path) {
        source_ = load_image(path);
        source_path_ = path;
    }
    background_image_ = scale_nearest(convert_opaque(source_, screen), screen.width(), screen.height());
}

void MenuLook::draw_text(Surface& screen, std::string_view text, int size, Color color, Point pos) {
    if (text.empty()) return;
    auto key = std::make_tuple(std::string(text), size, pack(color));
    auto it = rendered_.find(key);
    if (it == rendered_.end()) {
        // At MAX_TEXTS entries the whole cache is emptied rather than one entry evicted, so it
        // never holds more than 256.
        if (rendered_.size() >= MAX_TEXTS) rendered_.clear();
        Surface image = fonts_->find(ui::FONT_FAMILY, size, true).render(text, color);
        it = rendered_.emplace(std::move(key), std::move(image)).first;
    }
    const Surface& image = it->second;
    // An empty rendering stays cached and draws nothing.
    if (image.empty()) return;
    // Centred on pos: a 100×40 image at (640, 360) lands at (590, 340).
    blit(image, screen, {pos.x - image.width() / 2, pos.y - image.height() / 2});
}

}  // namespace korvel::shell
