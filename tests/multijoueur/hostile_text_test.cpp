// Texts from a hostile room server through the real shell and its real text drawing: a room
// code and an error message of 1 MiB each are cut before they reach a font, so drawing them
// neither throws (SDL_ttf refuses a surface that wide) nor keeps megabytes of rendered text.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "support/multiplayer_support.hpp"
#include "support/shell_fixture.hpp"

namespace korvel {
namespace {

class HostileText : public test::ShellFixture {
protected:
    void SetUp() override {
        // A client that is never started: the test plays the room server.
        start_shell(clients_.maker(), {}, shell::STATE_MULTIPLAYER);
        multiplayer().enter();
    }
    NetClient& net() { return clients_.latest(); }

    test::Clients clients_;
};

TEST_F(HostileText, MebibyteCodeAndErrorAreDrawnWithinASmallMemoryBound) {
    const std::string mib(1 << 20, 'W');
    frame({Event::key_down(Key::Digit1, "1")});  // the waiting screen, its fonts opened
    frame({});
    const std::size_t before = mallinfo2().uordblks;

    net().testing_receive(Message{{"type", "created"}, {"code", mib}, {"player_id", 1}});
    EXPECT_NO_THROW(frame({}));  // "Code : WWW…" drawn on the waiting screen
    EXPECT_EQ(multiplayer().view().state, multijoueur::STATE_MULTI_WAIT);
    EXPECT_LT(multiplayer().view().room_code.size(), 100u);
    net().testing_receive(Message{{"type", "net_error"}, {"message", mib}});
    EXPECT_NO_THROW(frame({}));  // "Erreur réseau: WWW…" on the multiplayer menu
    EXPECT_EQ(multiplayer().view().state, multijoueur::STATE_MULTI_MENU);
    EXPECT_LT(multiplayer().view().info.size(), 100u);
    for (int i = 0; i < 10; ++i) frame({});

    // What stays is a few rendered lines, not the texts received (1 MiB each, and far more
    // as pictures). Under a sanitizer's allocator the figure reads 0 and proves nothing.
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after > before ? after - before : 0, std::size_t{4} << 20);
}

}  // namespace
}  // namespace korvel
