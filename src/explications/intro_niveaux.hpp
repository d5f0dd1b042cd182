// The three level introduction screens: a dark red page with a typing dialogue box.
//
// The three screens differ only by their text. Each keeps one box for its whole life: built
// by its first layout (the first draw, or a resize the shell handles, whichever comes
// first), replaced only by the next layout, and left as it is while the screen is not
// shown, so that coming back shows the text as far as it had been typed.
#pragma once

#include <optional>
#include <string_view>

#include "explications/explication.hpp"
#include "platform/clock.hpp"
#include "platform/font.hpp"
#include "platform/surface.hpp"

namespace korvel {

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

class IntroScreen {
public:
    // `fonts` and `clock` must outlive the screen.
    IntroScreen(std::string_view texte, Fonts& fonts, const Clock& clock);

    // Lays the screen out for the surface's size and builds a new box (typing starts over).
    void update_layout(Surface& screen);
    // One frame: the page, one typing step at most, the box.
    void draw(Surface& screen);

    std::string_view texte() const { return texte_; }
    // The current box, or nullptr before the first layout.
    const DialogueBox* dialogue() const { return dialogue_ ? &*dialogue_ : nullptr; }

private:
    std::string_view texte_;
    Fonts* fonts_;
    const Clock* clock_;
    std::optional<DialogueBox> dialogue_;
};

}  // namespace korvel
