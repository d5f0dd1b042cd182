// What /proc tells the tests about processes: a child's memory, this process's threads and
// its TCP connections.
#pragma once

namespace korvel::test {

// The resident memory of a process, in KiB; -1 if it cannot be read.
long resident_kib(int pid);
// Running threads of this process by the name the code gives them ("korvel-net"); a thread
// already joined but not yet removed by the kernel is not counted.
int threads_named(const char* name);
// This process's established TCP connections to `port` on the loopback (IPv4 or IPv6).
int connections_to(int port);

}  // namespace korvel::test
