// Runs a piece of a test in a child process that this process traces
// (ptrace): the tracer sees every system call of the child as it enters and
// leaves, with the child stopped, and may look at the child from outside
// (its descriptors under /proc) or change its limits before letting it go
// on. Linux only.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvor::test {

// One stop of a traced thread at a system call.
struct SystemCallStop {
    pid_t thread = 0;
    bool entry = true;
    std::uint64_t number = 0; // the call's number (SYS_write ...), at the exit too
    std::uint64_t args[6] {};
    std::int64_t result = 0; // at the exit: the value, or minus the error number
};

// Runs child in a process of its own (its return value the exit status) and
// calls onCall at each system call it makes, in all its threads. Signals the
// child gets are passed on, except those in dropped. The child's wait status;
// nothing when it could not be traced here.
inline std::optional<int> RunTraced(const std::function<int()>& child,
    const std::function<void(const SystemCallStop&)>& onCall, const std::set<int>& dropped = {})
{
    constexpr int kCannotTrace = 125;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(kCannotTrace);
        ::raise(SIGSTOP);
        ::_exit(child());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        return std::nullopt;
    }
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACECLONE;
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    std::map<pid_t, SystemCallStop> entered; // per thread: the call it is in
    pid_t stopped = pid;
    int signal = 0;
    bool resume = true;
    for (;;) {
        if (resume)
            ::ptrace(PTRACE_SYSCALL, stopped, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        resume = true;
        signal = 0;
        stopped = ::waitpid(-1, &status, __WALL);
        if (stopped < 0) {
            if (errno != EINTR)
                return std::nullopt;
            resume = false;
            continue;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (stopped == pid)
                return status;
            entered.erase(stopped); // a thread of the child ended
            resume = false;
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        const int stopSignal = WSTOPSIG(status);
        if (stopSignal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, stopped, reinterpret_cast<void*>(sizeof info), &info) <= 0)
                continue;
            SystemCallStop& call = entered[stopped];
            call.thread = stopped;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                call.entry = true;
                call.number = info.entry.nr;
                for (int i = 0; i < 6; ++i)
                    call.args[i] = info.entry.args[i];
                call.result = 0;
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                call.entry = false;
                call.result = info.exit.rval;
            } else {
                continue;
            }
            onCall(call);
            continue;
        }
        if ((status >> 16) != 0)
            continue; // an event stop (exec, clone): nothing to deliver
        if (stopSignal == SIGSTOP || dropped.count(stopSignal) != 0)
            continue; // a new thread's first stop, or a signal the test caused
        signal = stopSignal;
    }
}

} // namespace kelvor::test
