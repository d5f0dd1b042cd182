// Frame costs of the levels against a floor of plain full-window work.
//
// Each level benchmark times one frame as the game runs it, game update then drawing into
// the window's surface, at the window size given as arguments. The floor is one
// full-window fill, one full-window opaque copy and one full-window black blend at alpha
// 245, each done the plainest way the platform offers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "game/brouillard.hpp"
#include "game/game.hpp"
#include "platform/app.hpp"
#include "platform/draw.hpp"
#include "platform/events.hpp"

namespace korvel {
namespace {

Surface& window_at(App& app, const benchmark::State& state) {
    return app.window().set_resizable(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void floor(benchmark::State& state, App& app) {
    Surface& screen = window_at(app, state);
    const int w = screen.width(), h = screen.height();
    Surface picture = Surface::create(w, h, false);
    fill(picture, Color{90, 120, 60});
    Surface black = Surface::create(w, h, true);
    fill(black, Color{0, 0, 0, 245});
    for (auto _ : state) {
        fill(screen, Color{20, 20, 20});
        blit(picture, screen, {0, 0});
        blit(black, screen, {0, 0});
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = static_cast<double>(w) * h;
}

// While it lives, what is written to standard output goes to standard error. The level
// set-up prints its resource block on standard output, as the game must; here standard
// output belongs to the benchmark library, whose JSON or CSV a reader parses.
class StdoutToStderr {
public:
    StdoutToStderr() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~StdoutToStderr() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

private:
    int saved_;
};

// A game set up as the shell does it, its set-up lines kept out of the figures.
std::unique_ptr<Game> set_up(App& app, Surface& screen, bool second_level) {
    auto game = std::make_unique<Game>();
    const StdoutToStderr to_stderr;
    game->setup(screen, app.resources(), second_level ? LEVEL_2 : LEVEL_1);
    return game;
}

void run_frames(benchmark::State& state, Game& game, Surface& screen) {
    if (!game.ready) {
        state.SkipWithError("the level could not be set up");
        return;
    }
    for (auto _ : state) {
        game.update(screen, 1.0 / 60, {});
        game.draw(screen);
        benchmark::ClobberMemory();
    }
}

void level1_fog_waiting(benchmark::State& state, App& app) {
    Surface& screen = window_at(app, state);
    auto game = set_up(app, screen, false);
    run_frames(state, *game, screen);
}

void level1_fog_finished(benchmark::State& state, App& app) {
    Surface& screen = window_at(app, state);
    auto game = set_up(app, screen, false);
    if (game->ready) {
        // Z, Q, S and D together open the fog without moving the player; one long step ends it.
        game->update(screen, 6.0, {Key::Z, Key::Q, Key::S, Key::D});
        if (!game->brouillard || !game->brouillard->fini) state.SkipWithError("the fog did not finish");
    }
    run_frames(state, *game, screen);
}

void level2(benchmark::State& state, App& app) {
    Surface& screen = window_at(app, state);
    auto game = set_up(app, screen, true);
    run_frames(state, *game, screen);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"W", "H"})->Args({1280, 720})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_all(App& app) {
    benchmark::RegisterBenchmark("floor", floor, std::ref(app))->Apply(sizes);
    benchmark::RegisterBenchmark("level1_fog_waiting", level1_fog_waiting, std::ref(app))->Apply(sizes);
    benchmark::RegisterBenchmark("level1_fog_finished", level1_fog_finished, std::ref(app))->Apply(sizes);
    benchmark::RegisterBenchmark("level2", level2, std::ref(app))->Apply(sizes);
}

}  // namespace korvel

int main(int argc, char** argv) {
    // Headless: the benchmark draws into the dummy driver's window surface.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    korvel::App app;
    app.open_window("KORVEL bench", 1280, 720);
    korvel::register_all(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
