#include "rooms/front/systemd_notify.hpp"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <ctime>

namespace korvel::rooms {
namespace {

// CLOCK_MONOTONIC in µs: systemd matches a reload with the notifications sent after it began.
std::string monotonic_usec() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::to_string(static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000);
}

// A status is one line of the notification's text.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

SystemdNotifier::SystemdNotifier() : enabled_(std::getenv("NOTIFY_SOCKET") != nullptr) {}

void SystemdNotifier::ready(const std::string& status) {
    if (!enabled_) return;
    last_status_ = one_line(status);
    send("READY=1\nSTATUS=" + last_status_);
}

void SystemdNotifier::reloading() {
    if (!enabled_) return;
    send("RELOADING=1\nMONOTONIC_USEC=" + monotonic_usec());
}

void SystemdNotifier::stopping(const std::string& status) {
    if (!enabled_) return;
    last_status_ = one_line(status);
    send("STOPPING=1\nSTATUS=" + last_status_);
}

void SystemdNotifier::status(const std::string& status) {
    if (!enabled_) return;
    std::string line = one_line(status);
    if (line == last_status_) return;
    last_status_ = std::move(line);
    send("STATUS=" + last_status_);
}

void SystemdNotifier::send(const std::string& state) {
    // A failure leaves systemd without news, which its own time-outs report; the rooms go on.
    static_cast<void>(::sd_notify(0, state.c_str()));
}

}  // namespace korvel::rooms
