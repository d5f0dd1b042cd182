// The levels as data: one entry for each circle, in the order the player goes down them.
//
// Each level has an introduction typed out before it and then its play: a map under
// "Maps" walked from a start point, with or without the fog, won by one rule (reaching the
// exit zone once the fog has gone, or going a given time without a key-down of Z, Q, S or
// D). A level without a map has nothing to play yet and shows a black window. The level
// whose map two players share in multiplayer says where the other player's marker starts.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/geometry.hpp"

namespace korvel {

enum class WinRule { none, exit_zone, stillness };

struct LevelSpec {
    int id = 1;                       // the map's id
    std::string_view introduction{};  // typed out before the level
    std::string_view map_file{};      // a file name under "Maps"; empty: no play, a black window
    Point start{};                    // world pixels
    bool fog = false;
    WinRule win = WinRule::none;
    Rect zone_transition{};                    // WinRule::exit_zone: the exit, in world pixels
    double stillness_s = 0.0;                  // WinRule::stillness: the seconds to go without moving
    std::optional<Point> multiplayer_start{};  // the other player's marker, in a shared run of this map

    constexpr bool playable() const { return !map_file.empty(); }
};

// The texts are the game's own, spelling included; the spaces at the ends of some lines
// and the final line feeds belong to them (a final line feed gives a last, empty, line).
inline constexpr std::string_view TEXTE_NIVEAU1 =
    "Bienvenue dans le jeu !\n"
    "Tu vas atterir dans le premier cercle des enfers qui correspond à celui des limbes. Ton objectif est de sortir du "
    "labyrinthe, fait attention au brouillard !\n"
    " Pour te déplcaer utilise les flèches, et pour ouvrir la porte de la sortie touche sur la touche entrée. \n"
    "Maintenant que tu as les instrcutions je te souhaite bon courage \n"
    "\n"
    "Appuie sur ESPACE pour continuer...\n";

inline constexpr std::string_view TEXTE_NIVEAU2 =
    "Bravo ! Tu as réussi le premier niveau !\n"
    "Maintenant tu vas entrer dans le deuxième cercle, celui de la luxure. Fais attention à la tentation reste "
    "patient. La tentation c’est d’aller trop vite, ici il faut garder le contrôle.\n"
    "Bon courage pour ce deuxième niveau !\n"
    "\n"
    "Appuie sur ESPACE pour continuer...\n";

inline constexpr std::string_view TEXTE_NIVEAU3 =
    "Bravo tu as reussi le Deuxieme niveau !\n"
    "Maintenant tu vas rentrer dans le 3eme cercle, celui de la gourmandise. Fais attention aux pluies acides, flaques "
    "toxiques, ressources limitées. Tout donne envie d’être ramassé mais tout n’est pas bon à prendre. Tu dois trouver "
    "la clé sans être trop gourmand fais attention \n"
    "Bon courage pour ce nouveau niveau on se retrouve au prochain !";

// Limbo: a fogged labyrinth, left by its exit once the fog has gone.
inline constexpr LevelSpec LEVEL_1{.id = 1,
                                   .introduction = TEXTE_NIVEAU1,
                                   .map_file = "map1.tmx",
                                   .start = {1000, 1900},
                                   .fog = true,
                                   .win = WinRule::exit_zone,
                                   .zone_transition = {1054, 630, 20, 20},
                                   .multiplayer_start = Point{1050, 1900}};
// Lust: won by going fifteen seconds without pressing a movement key.
inline constexpr LevelSpec LEVEL_2{.id = 2,
                                   .introduction = TEXTE_NIVEAU2,
                                   .map_file = "map2.tmx",
                                   .start = {200, 200},
                                   .win = WinRule::stillness,
                                   .stillness_s = 15.0};
// Gluttony: its introduction, then a black window.
inline constexpr LevelSpec LEVEL_3{.id = 3, .introduction = TEXTE_NIVEAU3};

inline constexpr std::array<LevelSpec, 3> LEVELS{LEVEL_1, LEVEL_2, LEVEL_3};

}  // namespace korvel
