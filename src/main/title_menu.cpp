#include "main/title_menu.hpp"

#include <utility>

#include "platform/draw.hpp"
#include "platform/media.hpp"

namespace korvel::shell {
namespace {

std::uint32_t pack(Color c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

}  // namespace

TitleMenu::TitleMenu(Fonts& fonts, const Resources& files) : fonts_(&fonts), files_(&files) {}

void TitleMenu::refresh_layout(const Surface& screen) {
    const int w = screen.width();
    const int h = screen.height();
    const std::string path = files_->path({"Jeux", "assets", "fond.png"});
    if (source_.empty() || source_path_ != path) {
        source_ = load_image(path);
        source_path_ = path;
    }
    background_image_ = scale_nearest(convert_opaque(source_, screen), w, h);
    play_button_rect_ = play_button_for(w, h);
    multi_button_rect_ = multi_button_for(w, h);
}

void TitleMenu::draw_text(Surface& screen, std::string_view text, int size, Color color, Point pos) {
    if (text.empty()) return;
    auto key = std::make_tuple(std::string(text), size, pack(color));
    auto it = rendered_.find(key);
    if (it == rendered_.end()) {
        if (rendered_.size() >= MAX_TEXTS) rendered_.clear();
        Surface image = fonts_->find(ui::FONT_FAMILY, size, true).render(text, color);
        it = rendered_.emplace(std::move(key), std::move(image)).first;
    }
    const Surface& image = it->second;
    if (image.empty()) return;
    blit(image, screen, {pos.x - image.width() / 2, pos.y - image.height() / 2});
}

ui::Next TitleMenu::handle_event(const Event& event) {
    if (event.type == Event::Type::MouseDown) {
        if (play_button_rect_.contains(event.pos)) return ui::Next::to(ui::Next::Go::onward);
        if (multi_button_rect_.contains(event.pos)) return ui::Next::to(ui::Next::Go::multiplayer);
    }
    return ui::Next::pass();
}

void TitleMenu::draw(Surface& screen) {
    blit(background_image_, screen, {0, 0});
    draw_text(screen, "KORVEL", 90, WHITE, {250, play_button_rect_.top - 380});
    fill_rounded_rect(screen, play_button_rect_, 14, BLACK);
    draw_text(screen, "JOUER", 45, WHITE, play_button_rect_.centre());
    fill_rounded_rect(screen, multi_button_rect_, 14, BLACK);
    draw_text(screen, "MULTIJOUEUR", 35, WHITE, multi_button_rect_.centre());
}

}  // namespace korvel::shell
