// The child process the network tests run their servers as: its output as lines, in order and
// searched; its exit status; its environment; and ending it.
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace korvel::test {
namespace {

using namespace std::chrono_literals;

TEST(Child, OutputComesAsLinesReadInOrderOrSearched) {
    // The last line has no newline; an empty line is a line.
    Child c({"sh", "-c", "echo 'listening on 127.0.0.1:4242'; echo; echo 'room created code=AB'; printf last"});
    EXPECT_EQ(c.next_line(), "listening on 127.0.0.1:4242");
    EXPECT_EQ(c.next_line(), "");
    EXPECT_EQ(c.next_line_with("last"), "last");
    EXPECT_EQ(c.next_line(), std::nullopt);  // the output has ended
    // Searches start over whatever the reading in order has taken.
    EXPECT_EQ(c.wait_for("room created"), "room created code=AB");
    EXPECT_EQ(c.port(), 4242);
    EXPECT_EQ(c.wait_for("never written"), std::nullopt);
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_EQ(c.lines().size(), 4u);
}

TEST(Child, ExitStatusAndSignals) {
    Child failing({"sh", "-c", "exit 3"});
    EXPECT_EQ(failing.wait_exit(), 3);
    EXPECT_EQ(failing.stop(), 3);  // already reaped: nothing is signalled

    Child running({"sleep", "60"});
    EXPECT_EQ(running.wait_exit(50ms), std::nullopt);
    EXPECT_EQ(running.stop(), 128 + SIGTERM);

    EXPECT_THROW(Child({"/nonexistent/program"}), std::runtime_error);
}

TEST(Child, ExtraEnvironmentReplacesTheInheritedVariable) {
    ::setenv("KORVEL_CHILD_TEST", "inherited", 1);
    Child c({"sh", "-c", "echo \"$KORVEL_CHILD_TEST $KORVEL_CHILD_EXTRA\"; env | grep -c '^KORVEL_CHILD_TEST='"},
            {"KORVEL_CHILD_TEST=given", "KORVEL_CHILD_EXTRA=too"});
    EXPECT_EQ(c.next_line(), "given too");
    EXPECT_EQ(c.next_line(), "1");
    ::unsetenv("KORVEL_CHILD_TEST");
}

}  // namespace
}  // namespace korvel::test
