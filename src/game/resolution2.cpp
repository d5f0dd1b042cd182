#include "game/resolution2.hpp"

namespace korvel {
// Placeholder until level play lands.
void HoldTimer::update(double, const std::vector<Event>&) {}
}  // namespace korvel
