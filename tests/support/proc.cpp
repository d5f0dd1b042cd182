#include "support/proc.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace korvel::test {

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

namespace {

// True once a thread has begun to exit. pthread_join returns as soon as the thread's exit has
// woken it, a moment before the kernel takes the task out of /proc/self/task; the task's
// flags word (the ninth field of its stat line, after the parenthesised name) already carries
// PF_EXITING by then.
bool exiting(const std::filesystem::path& task) {
    constexpr unsigned long PF_EXITING = 0x4;
    std::ifstream stat(task / "stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // gone between the listing and the read
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return false;
    std::istringstream fields(line.substr(name_end + 1));
    std::string state, ppid, pgrp, session, tty, tpgid;
    unsigned long flags = 0;
    fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags;
    return (flags & PF_EXITING) != 0;
}

}  // namespace

int threads_named(const char* name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name && !exiting(task.path())) ++n;
    }
    return n;
}

int connections_to(int port) {
    // Our sockets' inodes, then the established entries of the kernel's tables that are ours.
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, "%04X", port);
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            const bool to_port = remote.size() > 5 && remote.substr(remote.size() - 4) == hex_port;
            if (to_port && state == "01" && inodes.count(inode) != 0) ++n;
        }
    }
    return n;
}

}  // namespace korvel::test
