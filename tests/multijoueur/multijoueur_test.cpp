// The multiplayer screens and flow through the real module: keys and received messages as
// tables, with clients that are never started standing in for the connection (the test
// plays the room server's part through them), and the shared run's position sending.
#include "multijoueur/multijoueur.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "net/net_client.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "platform/paths.hpp"
#include "protocol/json_text.hpp"
#include "support/multiplayer_support.hpp"

namespace korvel::multijoueur {
namespace {

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        screen_ = Surface::create(1280, 720, false);
    }

    // A mode as a freshly started program has it, on clients that are never started.
    void reset() {
        mode_.reset();
        clients_ = test::Clients();
        mode_ = std::make_unique<test::MultiplayerScreens>(time_, files_, look_, clients_.maker());
    }
    void enter() { mode_->enter(); }
    void exit() { mode_->exit(); }
    void handle_event(const Event& e) { mode_->handle_event(e); }
    void update(Surface& screen, double dt) { mode_->update(screen, dt, {}); }
    void draw(Surface& screen, const Surface& background, const test::DrawTextFn& draw_text) {
        look_.background = &background;
        look_.text_drawn = draw_text;
        mode_->draw(screen);
    }
    View view() { return mode_->view(); }
    NetClient& net() { return clients_.latest(); }
    void receive(const std::string& text) { net().testing_receive(Message::parse(text)); }
    // One frame of the mode: 1/60 s of fake time, then the update step.
    void frame() {
        time_.advance_ms(16);
        update(screen_, 0.016);
    }
    std::vector<std::string> sent_texts() {
        std::vector<std::string> out;
        for (const auto& m : net().testing_take_sent()) out.push_back(protocol::to_text(m));
        return out;
    }
    void key(Key k, std::string text = {}) { handle_event(Event::key_down(k, std::move(text))); }
    void type(const std::string& text) { key(Key::Other, text); }
    void go_to(SubState s) {
        enter();
        if (s == STATE_MULTI_JOIN) key(Key::Digit2, "2");
        if (s == STATE_MULTI_WAIT) key(Key::Digit1, "1");
        if (s == STATE_MULTI_GAME) {
            receive(R"({"type": "start"})");
            frame();
        }
        ASSERT_EQ(view().state, s);
        net().testing_take_sent();
    }

    FakeClock time_;
    const Resources files_ = Resources::of_this_run();
    test::TestLook look_;
    test::Clients clients_;
    std::unique_ptr<test::MultiplayerScreens> mode_;
    Surface screen_;
};

TEST_F(Flow, EnterShowsTheMenuAndMakesOneClient) {
    enter();
    auto v = view();
    EXPECT_EQ(v.state, STATE_MULTI_MENU);
    EXPECT_EQ(v.info, "1: Créer | 2: Rejoindre | ESC: Retour");
    EXPECT_EQ(clients_.made(), 1);
    EXPECT_EQ(v.retry_in, 0.0);
    // Still connecting: the next entry keeps it, so that attempts never pile up.
    exit();
    enter();
    EXPECT_EQ(clients_.made(), 1);
    // Connected: leaving and coming back keeps the connection.
    net().testing_set_connected(true);
    exit();
    // Both visits' "leave", each sent as the player left.
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{R"({"type": "leave"})", R"({"type": "leave"})"}));
    enter();
    EXPECT_EQ(clients_.made(), 1);
    // Ended while the player was elsewhere: replaced on entry, what it held left unread, and
    // the new attempt starts at once.
    exit();
    net().testing_receive(Message::parse(R"({"type": "peer_joined"})"));
    net().testing_set_ended(true);
    enter();
    EXPECT_EQ(clients_.made(), 2);
    EXPECT_EQ(view().retry_in, 0.0);
    frame();
    EXPECT_EQ(view().info, "1: Créer | 2: Rejoindre | ESC: Retour");
}

// Every received message, in every sub-state: the sub-state and the info line after it.
TEST_F(Flow, MessagesInEverySubState) {
    struct Row {
        const char* message;
        bool moves_to_menu;          // else: unchanged, except "start"
        const char* info;            // nullptr: unchanged
        const char* then = nullptr;  // a second message, read with the first or a frame later
        bool then_next_frame = false;
    };
    const Row rows[] = {
        {R"({"type": "created", "code": "AB12", "player_id": 7})", false, "Attente du 2e joueur..."},
        {R"({"type": "joined", "code": "AB12", "player_id": "p2"})", false, "Connecté. Démarrage..."},
        {R"({"type": "peer_joined"})", false, "Joueur 2 connecté !"},
        {R"({"type": "peer_left"})", true, "L'autre joueur est parti."},
        {R"({"type": "net_error", "message": "Connection refused"})", true, "Erreur réseau: Connection refused"},
        {R"({"type": "net_error"})", true, "Erreur réseau: "},
        {R"({"type": "net_closed"})", true, "Connexion réseau fermée."},
        // One failed attempt's two messages: read together, the line tells the connection
        // closed; read in two frames, the error the player has seen stays.
        {R"({"type": "net_error", "message": "Connection refused"})", true, "Connexion réseau fermée.",
         R"({"type": "net_closed"})"},
        {R"({"type": "net_error", "message": "Connection refused"})", true, "Erreur réseau: Connection refused",
         R"({"type": "net_closed"})", true},
        {R"({"type": "error", "message": "bad_json_from_server"})", false, nullptr},
        {R"({"type": "relay", "payload": {"kind": "pos", "x": 1, "y": 2}})", false, nullptr},
        {R"({"type": "unknown"})", false, nullptr},
        {R"({"code": "AB12"})", false, nullptr},
        {R"({"type": 5})", false, nullptr},
        {R"([1, 2])", false, nullptr},
        {R"("start")", false, nullptr},
        {R"(null)", false, nullptr},
    };
    for (SubState from : {STATE_MULTI_MENU, STATE_MULTI_JOIN, STATE_MULTI_WAIT, STATE_MULTI_GAME}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(name(from)) + " + " + row.message);
            reset();
            go_to(from);
            const std::string info_before = view().info;
            receive(row.message);
            if (row.then && row.then_next_frame) frame();
            if (row.then) receive(row.then);
            frame();
            auto v = view();
            EXPECT_EQ(v.state, row.moves_to_menu ? STATE_MULTI_MENU : from);
            EXPECT_EQ(v.info, row.info ? row.info : info_before);
            // The run is kept in memory (not drawn) after a failure, until a start or exit.
            EXPECT_EQ(v.has_game, from == STATE_MULTI_GAME);
        }
        // "start" starts a new shared run from every sub-state, updated in the same frame.
        reset();
        go_to(from);
        receive(R"({"type": "start"})");
        frame();
        auto v = view();
        EXPECT_EQ(v.state, STATE_MULTI_GAME);
        EXPECT_EQ(v.info, "");
        EXPECT_EQ(v.other_x, 1050.0);
        EXPECT_EQ(v.other_y, 1900.0);
        // The first frame of a run sends its position, unless one went out less than 1/30 s
        // before: the last send time outlives the run it was set in.
        EXPECT_EQ(sent_texts().size(), from == STATE_MULTI_GAME ? 0u : 1u);
    }
}

TEST_F(Flow, CreatedAndJoinedStoreTheCodeAndPlayerId) {
    go_to(STATE_MULTI_WAIT);
    receive(R"({"type": "created", "code": "K7Q2", "player_id": {"n": 1}})");
    frame();
    EXPECT_EQ(view().room_code, "K7Q2");
    EXPECT_EQ(view().player_id, R"({"n": 1})");
    // A code of another kind shows no code lines; nothing fails.
    receive(R"({"type": "joined", "code": 12, "player_id": null})");
    frame();
    EXPECT_EQ(view().room_code, "");
    EXPECT_EQ(view().info, "Connecté. Démarrage...");
}

TEST_F(Flow, PeerLeftDuringRunReusesTheConnectedClient) {
    go_to(STATE_MULTI_GAME);
    net().testing_set_connected(true);
    receive(R"({"type": "peer_left"})");
    receive(R"({"type": "relay", "payload": {"kind": "pos", "x": 2000, "y": 100}})");
    frame();
    auto v = view();
    EXPECT_EQ(v.state, STATE_MULTI_MENU);
    EXPECT_EQ(v.info, "L'autre joueur est parti.");
    EXPECT_EQ(clients_.made(), 1);
    // The run stays in memory; relays still move its marker's target.
    EXPECT_TRUE(v.has_game);
    EXPECT_EQ(v.other_tx, 2000.0);
    EXPECT_EQ(v.other_ty, 100.0);
    // Only exit() discards it.
    exit();
    EXPECT_FALSE(view().has_game);
    EXPECT_FALSE(view().has_other);
}

// A failed attempt: its net_error and net_closed both read, then one new client, started a
// back-off after the failure; each failure in a row doubles the wait up to 8 s, and a
// connection that opened, or a new visit, starts the count again.
TEST_F(Flow, FailureReplacesTheClientOnceAfterABackOff) {
    go_to(STATE_MULTI_WAIT);
    receive(R"({"type": "net_error", "message": "x"})");
    frame();  // the message alone, its client still finishing: kept
    EXPECT_EQ(view().info, "Erreur réseau: x");
    EXPECT_EQ(clients_.made(), 1);
    receive(R"({"type": "net_closed"})");
    net().testing_set_ended(false);
    frame();
    EXPECT_EQ(view().info, "Erreur réseau: x") << "the error, shown in the frame before, stays";
    EXPECT_EQ(view().state, STATE_MULTI_MENU);
    EXPECT_EQ(clients_.made(), 2);
    EXPECT_DOUBLE_EQ(view().retry_in, 0.5);
    // Sends during the back-off wait in the new client and go out once it opens.
    key(Key::Digit1, "1");
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{R"({"type": "create"})"}));

    const double waits[] = {1.0, 2.0, 4.0, 8.0, 8.0};
    for (double wait : waits) {
        time_.advance_ms(500);  // with the frame's 16 ms: the back-off is over
        frame();
        // An ended client whose messages are not all read yet is not replaced.
        receive(R"({"type": "net_closed"})");
        net().testing_set_ended(false);
        EXPECT_EQ(view().retry_in, 0.0);
        time_.advance_ms(static_cast<std::uint64_t>(wait * 1000) - 516);
        frame();
        EXPECT_DOUBLE_EQ(view().retry_in, wait) << clients_.made();
        for (int i = 0; i < 1000 && view().retry_in > 0; ++i) frame();
    }
    EXPECT_EQ(clients_.made(), 7);
    // Open, then lost: the next attempt comes after the first back-off again.
    net().testing_set_connected(true);
    receive(R"({"type": "net_closed"})");
    net().testing_set_ended(true);
    frame();
    EXPECT_DOUBLE_EQ(view().retry_in, 0.5);
    EXPECT_EQ(clients_.made(), 8);

    // The player leaves and comes back: the visit's first attempt starts at once, whether its
    // client was waiting out a back-off or has ended meanwhile, and a failure in the visit
    // waits the first back-off again.
    const auto fail = [&] {
        receive(R"({"type": "net_closed"})");
        net().testing_set_ended(false);
    };
    struct Visit {
        int failures_before;  // in a row, the back-off between them waited out
        bool ended_meanwhile;
    };
    for (const Visit visit : {Visit{0, false}, Visit{1, false}, Visit{3, true}}) {
        SCOPED_TRACE(visit.failures_before);
        for (int i = 0; i < visit.failures_before; ++i) {
            for (int j = 0; j < 1000 && view().retry_in > 0; ++j) frame();
            fail();
            frame();
        }
        EXPECT_GT(view().retry_in, 0.0);
        exit();
        if (visit.ended_meanwhile) {
            time_.advance_ms(10'000);
            frame();  // the back-off is over: started
            fail();
        }
        const int made = clients_.made();
        enter();
        EXPECT_EQ(view().retry_in, 0.0);
        EXPECT_EQ(clients_.made(), made + (visit.ended_meanwhile ? 1 : 0));
        fail();
        frame();
        EXPECT_DOUBLE_EQ(view().retry_in, 0.5);
    }
}

// Texts from the room server are cut to what the screen shows before they are drawn.
TEST_F(Flow, LongTextsFromTheServerAreCut) {
    const std::string mib(1 << 20, 'W');
    struct Row {
        std::string code, message;    // as received
        std::string room_code, info;  // as kept for drawing
    };
    const std::string e32(32, 'e');
    const std::string accents = "ÉÀÇÎÔ";  // five characters, ten bytes
    const Row rows[] = {
        {"AB12", "Connection refused", "AB12", "Erreur réseau: Connection refused"},
        {std::string(32, 'C'), std::string(64, 'm'), std::string(32, 'C'), "Erreur réseau: " + std::string(64, 'm')},
        {std::string(33, 'C'), std::string(65, 'm'), std::string(32, 'C') + "…",
         "Erreur réseau: " + std::string(64, 'm') + "…"},
        {mib, mib, std::string(32, 'W') + "…", "Erreur réseau: " + std::string(64, 'W') + "…"},
        // Characters, not bytes, are counted; a cut never splits one.
        {e32 + accents, std::string(60, 'm') + accents, e32 + "…", "Erreur réseau: " + std::string(60, 'm') + "ÉÀÇÎ…"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code.substr(0, 40));
        reset();
        go_to(STATE_MULTI_WAIT);
        net().testing_receive(Message{{"type", "created"}, {"code", row.code}, {"player_id", 1}});
        frame();
        EXPECT_EQ(view().room_code, row.room_code);
        net().testing_receive(Message{{"type", "net_error"}, {"message", row.message}});
        frame();
        EXPECT_EQ(view().info, row.info);
    }
}

TEST_F(Flow, AtMostFiftyMessagesPerFrame) {
    go_to(STATE_MULTI_MENU);
    for (int i = 0; i < 50; ++i) receive(R"({"type": "unknown"})");
    receive(R"({"type": "peer_joined"})");
    frame();
    EXPECT_EQ(view().info, "1: Créer | 2: Rejoindre | ESC: Retour");
    frame();
    EXPECT_EQ(view().info, "Joueur 2 connecté !");
}

TEST_F(Flow, KeysOnTheMenu) {
    enter();
    for (const Event& e : {Event::key_down(Key::Other, "1"), Event::key_down(Key::Return), Event::quit(),
                           Event::resize(800, 600), Event::mouse_down(1, {640, 280})}) {
        handle_event(e);  // the keypad's 1, Return, a close request, a resize, a click: nothing
        EXPECT_EQ(view().state, STATE_MULTI_MENU);
    }
    key(Key::Digit1, "1");
    auto v = view();
    EXPECT_EQ(v.state, STATE_MULTI_WAIT);
    EXPECT_EQ(v.info, "Création de partie...");
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{R"({"type": "create"})"}));
    key(Key::Digit2, "2");  // nothing on the waiting screen
    key(Key::Digit1, "1");
    EXPECT_EQ(view().state, STATE_MULTI_WAIT);
    EXPECT_TRUE(sent_texts().empty());

    go_to(STATE_MULTI_MENU);
    key(Key::Digit2, "2");
    EXPECT_EQ(view().state, STATE_MULTI_JOIN);
    EXPECT_EQ(view().info, "Tape le code puis Entrée (ESC pour retour)");
}

// Typing on the join screen: key events in, the code shown and the "join" sent.
TEST_F(Flow, TypingTheCode) {
    struct Case {
        std::vector<std::pair<Key, std::string>> keys;
        const char* shown;
    };
    const Case cases[] = {
        {{{Key::Other, "a"}, {Key::Other, "b"}, {Key::Digit1, "1"}, {Key::Digit2, "2"}}, "AB12"},
        {{{Key::Other, "é"}, {Key::Digit1, "1"}}, "É1"},
        {{{Key::Other, "ß"}}, "SS"},
        {{{Key::Other, "-"}, {Key::Space, " "}, {Key::Other, "!"}, {Key::Other, "ж"}}, "Ж"},
        {{{Key::Other, "7"}, {Key::KeypadEnter, "\r"}, {Key::Other, ""}, {Key::Up, ""}}, "7"},
        {{{Key::Backspace, ""}, {Key::Other, "x"}, {Key::Other, "é"}, {Key::Backspace, ""}}, "X"},
        {{{Key::Other, "abcdefgh"}}, "ABCDEFGH"},  // one text event of several letters
        {{{Key::Other, "a1"}, {Key::Other, "b2"}, {Key::Other, "c3"}, {Key::Other, "d4"}, {Key::Other, "e"}},
         "A1B2C3D4"},
        {{{Key::Other, "1"},
          {Key::Other, "2"},
          {Key::Other, "3"},
          {Key::Other, "4"},
          {Key::Other, "5"},
          {Key::Other, "6"},
          {Key::Other, "7"},
          {Key::Other, "8"},
          {Key::Other, "9"}},
         "12345678"},
        {{{Key::Other, "1"},
          {Key::Other, "2"},
          {Key::Other, "3"},
          {Key::Other, "4"},
          {Key::Other, "5"},
          {Key::Other, "6"},
          {Key::Other, "7"},
          {Key::Other, "ß"}},
         "1234567SS"},
        {{{Key::Other, "a\xff"}}, ""},  // not UTF-8: not a letter
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        go_to(STATE_MULTI_JOIN);
        for (const auto& [k, text] : c.keys) key(k, text);
        EXPECT_EQ(view().typing_code, c.shown);
        EXPECT_EQ(view().state, STATE_MULTI_JOIN);
        EXPECT_TRUE(sent_texts().empty());
        key(Key::Return);
        EXPECT_EQ(view().state, STATE_MULTI_WAIT);
        EXPECT_EQ(view().info, "Connexion à la partie...");
        auto sent = net().testing_take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (Message{{"type", "join"}, {"code", c.shown}}));
    }
    go_to(STATE_MULTI_JOIN);
    type("é");
    key(Key::Digit1, "1");
    key(Key::Return);
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{R"({"type": "join", "code": "\u00c91"})"}));
}

// What each screen draws: texts, sizes and centres, and the ground.
TEST_F(Flow, Screens) {
    std::vector<std::tuple<std::string, int, Point>> texts;
    test::DrawTextFn record = [&](std::string_view t, int size, Color c, Point p) {
        EXPECT_EQ(c, WHITE);
        texts.emplace_back(std::string(t), size, p);
    };
    Surface background = Surface::create(1280, 720, false);
    fill(background, {1, 2, 3});
    Surface narrow = Surface::create(801, 600, false);

    enter();
    draw(narrow, background, record);  // centred on the current width; the ground not rescaled
    EXPECT_EQ(pixel_at(narrow, {800, 599}), (Color{1, 2, 3}));
    using T = std::vector<std::tuple<std::string, int, Point>>;
    EXPECT_EQ(texts, (T{{"MULTIJOUEUR", 70, {400, 140}},
                        {"1 : Créer une partie", 35, {400, 280}},
                        {"2 : Rejoindre avec un code", 35, {400, 330}},
                        {"1: Créer | 2: Rejoindre | ESC: Retour", 26, {400, 440}}}));

    texts.clear();
    key(Key::Digit2, "2");
    type("q");
    draw(screen_, background, record);
    EXPECT_EQ(pixel_at(screen_, {5, 5}), (Color{18, 18, 18}));
    EXPECT_EQ(texts, (T{{"REJOINDRE", 70, {640, 140}},
                        {"Code : Q", 45, {640, 280}},
                        {"Tape le code puis Entrée (ESC pour retour)", 26, {640, 420}}}));

    texts.clear();
    key(Key::Return);
    draw(screen_, background, record);
    EXPECT_EQ(pixel_at(screen_, {5, 5}), (Color{10, 10, 10}));
    EXPECT_EQ(texts, (T{{"EN ATTENTE...", 70, {640, 140}}, {"Connexion à la partie...", 26, {640, 440}}}));

    texts.clear();
    receive(R"({"type": "joined", "code": "Q", "player_id": 2})");
    frame();
    draw(screen_, background, record);
    EXPECT_EQ(texts, (T{{"EN ATTENTE...", 70, {640, 140}},
                        {"Code : Q", 45, {640, 260}},
                        {"Partage ce code à ton ami", 28, {640, 340}},
                        {"Connecté. Démarrage...", 26, {640, 440}}}));

    texts.clear();
    receive(R"({"type": "start"})");
    frame();
    fill(screen_, {0, 0, 0});
    draw(screen_, background, record);
    EXPECT_TRUE(texts.empty());
}

}  // namespace
}  // namespace korvel::multijoueur
