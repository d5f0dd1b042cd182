// CPU cost of one title-menu frame (draw + present) on SDL's dummy video driver.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

#include "main/shell.hpp"
#include "platform/app.hpp"

namespace {

void title_menu_frame(benchmark::State& state, korvel::shell::Shell& shell) {
    for (auto _ : state) {
        shell.draw();
    }
}

void title_layout_refresh(benchmark::State& state, korvel::shell::Shell& shell) {
    for (auto _ : state) {
        shell.road().look().refresh_layout(shell.screen());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A benchmark, not the game: it runs headless.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    korvel::App app;
    korvel::shell::Shell shell(app);
    benchmark::RegisterBenchmark("title_menu_frame", title_menu_frame, std::ref(shell))->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("title_layout_refresh", title_layout_refresh, std::ref(shell))
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
