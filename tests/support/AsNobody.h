// Runs a piece of a test as the user nobody: in a child process with no
// supplementary groups, uid and gid 65534. POSIX only; needs root.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvor::test {

// What body returned in the child; nothing when the child could not become
// nobody (this process is not root) or could not be started.
inline std::optional<std::string> AsNobody(const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const std::string text = "+" + body();
            (void)!::write(channel[1], text.data(), text.size());
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    if (text.empty())
        return std::nullopt;
    return text.substr(1);
}

} // namespace kelvor::test
