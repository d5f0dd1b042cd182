// A temporary folder of a test's own, removed with everything in it when the test ends.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace korvel::test {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "korvel-test") {
        // The process id keeps concurrent test programs apart, the counter and the random
        // part the folders of one program.
        static std::atomic<unsigned> counter{0};
        static const unsigned long long salt = std::random_device{}();
        path_ = std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter++) + "-" + std::to_string(salt));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Writes `text` to the file at `rel` under the folder, making the folders on the way.
    void write(const std::filesystem::path& rel, const std::string& text) const {
        std::filesystem::create_directories((path_ / rel).parent_path());
        std::ofstream(path_ / rel, std::ios::binary) << text;
    }

private:
    std::filesystem::path path_;
};

}  // namespace korvel::test
