#include "explications/intro_niveaux.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/draw.hpp"
#include "platform/font.hpp"
#include "platform/geometry.hpp"

namespace korvel {
namespace {

constexpr Color PAGE_COLOR{70, 10, 10};

// The texts are the game's own, spelling included; the spaces at the ends of some lines
// and the final line feeds belong to them (a final line feed gives a last, empty, line).
constexpr std::string_view TEXTE_NIVEAU1 =
    "Bienvenue dans le jeu !\n"
    "Tu vas atterir dans le premier cercle des enfers qui correspond à celui des limbes. Ton objectif est de sortir du "
    "labyrinthe, fait attention au brouillard !\n"
    " Pour te déplcaer utilise les flèches, et pour ouvrir la porte de la sortie touche sur la touche entrée. \n"
    "Maintenant que tu as les instrcutions je te souhaite bon courage \n"
    "\n"
    "Appuie sur ESPACE pour continuer...\n";

constexpr std::string_view TEXTE_NIVEAU2 =
    "Bravo ! Tu as réussi le premier niveau !\n"
    "Maintenant tu vas entrer dans le deuxième cercle, celui de la luxure. Fais attention à la tentation reste "
    "patient. La tentation c’est d’aller trop vite, ici il faut garder le contrôle.\n"
    "Bon courage pour ce deuxième niveau !\n"
    "\n"
    "Appuie sur ESPACE pour continuer...\n";

constexpr std::string_view TEXTE_NIVEAU3 =
    "Bravo tu as reussi le Deuxieme niveau !\n"
    "Maintenant tu vas rentrer dans le 3eme cercle, celui de la gourmandise. Fais attention aux pluies acides, flaques "
    "toxiques, ressources limitées. Tout donne envie d’être ramassé mais tout n’est pas bon à prendre. Tu dois trouver "
    "la clé sans être trop gourmand fais attention \n"
    "Bon courage pour ce nouveau niveau on se retrouve au prochain !";

// One introduction screen; the three modules are three of these.
class IntroScreen {
public:
    explicit IntroScreen(std::string_view texte_) : texte(texte_) {}

    void update_layout(Surface& screen) {
        const int w = screen.width();
        const int h = screen.height();
        const int box_width = to_int(w * 0.6);
        const int box_height = to_int(h * 0.4);
        const Rect rect(floor_div(w - box_width, 2), floor_div(h - box_height, 2), box_width, box_height);
        const int font_size = std::max(22, to_int(h * 0.035));
        Font font = find_font("Arial", font_size, false);
        dialogue.emplace(std::string(texte), font, rect);
        current_rect = rect;
        current_font = std::move(font);
    }

    void draw(Surface& screen) {
        if (!dialogue) update_layout(screen);
        fill(screen, PAGE_COLOR);
        dialogue->update();
        dialogue->draw(screen);
    }

    void reset() {
        dialogue.reset();
        current_font.reset();
        current_rect.reset();
    }

    const std::string_view texte;
    std::optional<Rect> current_rect;
    std::optional<Font> current_font;
    std::optional<DialogueBox> dialogue;
};

// Never destroyed: the boxes hold fonts, which must not be closed after the platform has
// shut text rendering down at the end of the run.
IntroScreen& screen_for(int niveau) {
    static IntroScreen* const screens[] = {new IntroScreen(TEXTE_NIVEAU1), new IntroScreen(TEXTE_NIVEAU2),
                                           new IntroScreen(TEXTE_NIVEAU3)};
    return *screens[niveau - 1];
}

const DialogueBox* box_of(int niveau) {
    const auto& d = screen_for(niveau).dialogue;
    return d ? &*d : nullptr;
}

}  // namespace

namespace intro_niveau1 {
void update_layout(Surface& screen) { screen_for(1).update_layout(screen); }
void draw(Surface& screen) { screen_for(1).draw(screen); }
std::string_view texte() { return TEXTE_NIVEAU1; }
const DialogueBox* dialogue() { return box_of(1); }
void reset_for_tests() { screen_for(1).reset(); }
}  // namespace intro_niveau1

namespace intro_niveau2 {
void update_layout(Surface& screen) { screen_for(2).update_layout(screen); }
void draw(Surface& screen) { screen_for(2).draw(screen); }
std::string_view texte() { return TEXTE_NIVEAU2; }
const DialogueBox* dialogue() { return box_of(2); }
void reset_for_tests() { screen_for(2).reset(); }
}  // namespace intro_niveau2

namespace intro_niveau3 {
void update_layout(Surface& screen) { screen_for(3).update_layout(screen); }
void draw(Surface& screen) { screen_for(3).draw(screen); }
std::string_view texte() { return TEXTE_NIVEAU3; }
const DialogueBox* dialogue() { return box_of(3); }
void reset_for_tests() { screen_for(3).reset(); }
}  // namespace intro_niveau3

}  // namespace korvel
