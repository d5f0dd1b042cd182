// Tells systemd how the server is doing, for units of Type=notify: READY=1 once it listens,
// RELOADING=1 then READY=1 around a certificate reload, STOPPING=1 when it begins to stop, and
// STATUS= lines with its rooms and connections (what `systemctl status` shows). Through
// libsystemd's sd_notify. A process not started by systemd has no NOTIFY_SOCKET: then nothing
// is sent, and no text is even made.
#pragma once

#include <string>

namespace korvel::rooms {

class SystemdNotifier {
public:
    // Reads NOTIFY_SOCKET once.
    SystemdNotifier();

    bool enabled() const { return enabled_; }
    void ready(const std::string& status);
    // Before a reload; ready() follows it.
    void reloading();
    void stopping(const std::string& status);
    // Sent only when it differs from the last status sent.
    void status(const std::string& status);

private:
    void send(const std::string& state);

    bool enabled_;
    std::string last_status_;
};

}  // namespace korvel::rooms
