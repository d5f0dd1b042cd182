// The log writer: a thread of its own between the server and a slow output.
#include "rooms/core/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvel::rooms;

TEST(AsyncLog, ASlowOutputCostsLinesNotTime) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    std::thread reader;
    {
        AsyncLog log(fds[1], 16);
        // Nobody reads the pipe yet: once it is full the writer waits, the buffer fills, and the
        // rest is dropped. Every write() still returns at once, or this loop would never end.
        const std::string line(1000, 'x');
        for (int i = 0; i < 2000; ++i) log.write(line);
        EXPECT_GT(log.dropped(), 1000u);
        reader = std::thread([&] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
        });
    }  // what is buffered is written before the log goes
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    // The count of dropped lines is reported once the output takes lines again.
    EXPECT_NE(received.find(" lines dropped, standard output too slow\n"), std::string::npos);
    EXPECT_TRUE(received.starts_with(std::string(1000, 'x') + "\n"));
}

}  // namespace
