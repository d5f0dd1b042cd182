// CPU cost of one title-menu frame (draw + present) on SDL's dummy video driver.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "main/shell.hpp"
#include "main/title_menu.hpp"

namespace {

void title_menu_frame(benchmark::State& state) {
    for (auto _ : state) {
        korvel::shell::draw();
    }
}
BENCHMARK(title_menu_frame)->Unit(benchmark::kMicrosecond);

void title_layout_refresh(benchmark::State& state) {
    for (auto _ : state) {
        korvel::shell::refresh_layout();
    }
}
BENCHMARK(title_layout_refresh)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A benchmark, not the game: it runs headless.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    korvel::shell::init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
