/*
 * Moves the player's hit box by the held keys and tests each axis against the shared map's walls.
 * Only a step that does not collide updates the logical x or y. The camera places x, y at the
 * window's centre, and draw paints a marker there plus an outline of the hit box in camera space.
 */
#include "game/player.hpp"

#include "game/map.hpp"
#include "game/move_keys.hpp"
#include "platform/draw.hpp"

namespace korvel {

Player::Player(int x_, int y_, std::shared_ptr<Map> map)
    : x(x_), y(y_), game_map(std::move(map)), rect(x_, y_, width, height) {}

void Player::handle_input(double dt, const HeldKeys& held) {
    // The arrows move like the letters: the first introduction tells the player to use them.
    const bool up = held.held(KEY_UP) || held.held(Key::W) || held.held(Key::Up);
    const bool down = held.held(KEY_DOWN) || held.held(Key::Down);
    const bool left = held.held(KEY_LEFT) || held.held(Key::A) || held.held(Key::Left);
    const bool right = held.held(KEY_RIGHT) || held.held(Key::Right);
    // For example, a speed of 300 and dt = 0.016 give a 4.8-pixel step. A diagonal moves the full
    // step on both axes, and opposite keys cancel each other out.
    const double step = speed * dt;
    double dx = 0, dy = 0;
    if (up) dy -= step;
    if (down) dy += step;
    if (left) dx -= step;
    if (right) dx += step;

    rect.left = to_int(rect.left + dx);
    if (game_map->collides(rect)) {
        rect.left = to_int(rect.left - dx);
    } else {
        x = rect.left;
    }
    rect.top = to_int(rect.top + dy);
    if (game_map->collides(rect)) {
        rect.top = to_int(rect.top - dy);
    } else {
        y = rect.top;
    }
    // The box is reset to the logical position, so the leftover from an undone fractional step
    // never builds up.
    rect.left = x;
    rect.top = y;
}

std::pair<int, int> Player::get_camera_position(int screen_width, int screen_height) const {
    return {x - floor_div(screen_width, 2), y - floor_div(screen_height, 2)};
}

void Player::draw(Surface& screen, int cam_x, int cam_y) const {
    const int w = screen.width();
    const int h = screen.height();
    // A red square centred in the window, whatever the camera.
    fill_rect(screen, {floor_div(w, 2) - floor_div(width, 2), floor_div(h, 2) - floor_div(height, 2), width, height},
              Color{255, 0, 0});
    outline_rounded_rect(screen, {rect.left - cam_x, rect.top - cam_y, width, height}, 0, 2, Color{0, 255, 0});
}

}  // namespace korvel
