/*
 * Tests how resource paths are resolved. Under a given root, a file at root/<parts> wins over
 * root/_internal/<parts>, and a name found in neither place gets the _internal path. The result
 * never depends on the working folder. base_dir tells a development run, which uses the source
 * tree, from a packaged run, which uses the executable's folder. The fixture builds a throwaway
 * tree in the temp folder for each test and removes it afterwards.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/tree.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

class ResourcePath : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at once from sharing a tree.
        // remove_all clears anything left by an earlier run.
        root_ = fs::temp_directory_path() / ("korvel-paths-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "_internal" / "Jeux" / "assets");
        fs::create_directories(root_ / "Jeux" / "assets");
        fs::create_directories(root_ / "Maps");
    }
    void TearDown() override { fs::remove_all(root_); }
    // Writes one byte; only the file's existence matters to the resolver.
    void touch(const fs::path& p) { std::ofstream(root_ / p) << "x"; }
    std::string root() const { return root_.string(); }
    fs::path root_;
};

TEST_F(ResourcePath, RootComesFirstThenInternal) {
    touch("Jeux/assets/fond.png");
    touch("_internal/Jeux/assets/fond.png");
    touch("_internal/Jeux/assets/niveau1.wav");
    // fond.png exists in both places, and the copy directly under the root is chosen.
    EXPECT_EQ(resource_path_under(root(), {"Jeux", "assets", "fond.png"}), root() + "/Jeux/assets/fond.png");
    // niveau1.wav exists only under _internal, so the lookup falls back there.
    EXPECT_EQ(resource_path_under(root(), {"Jeux", "assets", "niveau1.wav"}),
              root() + "/_internal/Jeux/assets/niveau1.wav");
}

TEST_F(ResourcePath, MissingEverywhereGivesThePathUnderInternal) {
    EXPECT_EQ(resource_path_under(root(), {"Maps", "map9.tmx"}), root() + "/_internal/Maps/map9.tmx");
}

// Maps is a folder, not a file, yet it is enough to select the root location.
TEST_F(ResourcePath, AFolderCountsAsPresent) { EXPECT_EQ(resource_path_under(root(), {"Maps"}), root() + "/Maps"); }

TEST_F(ResourcePath, TheWorkingFolderPlaysNoPart) {
    touch("Maps/map1.tmx");
    const fs::path before = fs::current_path();
    // Built before the working folder changes, and asked again afterwards below.
    const Resources files = Resources::of_this_run();
    const std::string expected = files.path({"Maps", "map1.tmx"});
    // From inside root/Maps, a relative "Maps/map1.tmx" would point nowhere, so any use of the
    // working folder would change the answers.
    fs::current_path(root_ / "Maps");
    EXPECT_EQ(files.path({"Maps", "map1.tmx"}), expected);
    EXPECT_EQ(Resources(root()).path({"Maps", "map1.tmx"}), root() + "/Maps/map1.tmx");
    EXPECT_EQ(resource_path_under(root(), {"Maps", "map1.tmx"}), root() + "/Maps/map1.tmx");
    // Restores the working folder so later tests are unaffected. The checks above are EXPECTs, so
    // this line is reached even when they fail.
    fs::current_path(before);
}

TEST(BaseDir, ADevelopmentRunUsesTheSourceTree) {
    // This test's own executable lies in the build tree, so it is a development run.
    EXPECT_FALSE(is_packaged_run());
    // Both sides are canonical, so links or ".." in the configured source root do not break the
    // comparison.
    EXPECT_EQ(base_dir(), fs::canonical(KORVEL_TEST_SOURCE_ROOT).string());
    EXPECT_TRUE(fs::exists(Resources::of_this_run().path({"Jeux", "assets", "fond.png"})));
}

TEST(BaseDir, APackagedRunUsesTheExecutablesFolder) {
    const fs::path dir = fs::temp_directory_path() / ("korvel-bundle-" + std::to_string(::getpid()));
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    std::ofstream(dir / "real" / "korvel") << "";
    // The symbolic link lives in links/, while the file it points to lives in real/.
    fs::create_symlink(dir / "real" / "korvel", dir / "links" / "korvel");
    const std::string canonical_real = fs::canonical(dir / "real").string();
    // A bundle elsewhere: its folder, with symbolic links resolved.
    EXPECT_EQ(base_dir_for(fs::canonical(dir / "links" / "korvel").string(), "/nonexistent/build", "/src"),
              canonical_real);
    // Inside the build tree: the source root.
    EXPECT_EQ(base_dir_for(canonical_real + "/korvel", canonical_real, KORVEL_TEST_SOURCE_ROOT),
              fs::canonical(KORVEL_TEST_SOURCE_ROOT).string());
    // A sibling folder whose name merely starts like the build tree's is not inside it.
    EXPECT_EQ(base_dir_for(canonical_real + "2/korvel", canonical_real, "/src"), canonical_real + "2");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel
