#include "app/SingleInstance.h"

#include "core/Failure.h"
#include "core/System.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvor {

namespace {

    void Say(const std::string& text)
    {
        std::fprintf(stderr, "kelvor: %s\n", text.c_str());
    }

    // The socket's address; false when the path does not fit in one.
    bool SocketAddress(const std::string& path, sockaddr_un& address)
    {
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        // An equal length is refused too, because the terminating zero needs a byte: with a
        // 108-byte sun_path the longest path is 107 bytes.
        if (path.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

} // namespace

struct SingleInstance::Impl {
    // Stays true unless another process is found holding the lock, so a failed claim still lets
    // the program start.
    bool first = true;
    int lock = -1;
    int listener = -1;
    std::string socketPath;
    std::unique_ptr<QSocketNotifier> notifier;
    QPointer<QWidget> window;

    void Listen()
    {
        sockaddr_un address;
        if (!SocketAddress(socketPath, address)) {
            Say("the path of the single-start socket is too long: " + socketPath);
            return;
        }
        // A socket left by a Kelvor that ended without clean-up: the lock is
        // ours, so nobody listens there.
        ::unlink(socketPath.c_str());
        // Non-blocking, because Answer accepts until nothing is waiting; on a blocking socket its
        // last accept4 would hang the user interface.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 4) != 0) {
            Say("cannot listen on " + socketPath + ": " + std::strerror(errno));
            if (listener >= 0)
                ::close(listener);
            listener = -1;
            return;
        }
        notifier = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
        // The notifier is also the context of the connection, so resetting it ends the calls to
        // Answer.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { Answer(); });
    }

    // A later start knocked: take every waiting connection, then bring the
    // window forward.
    void Answer()
    {
        bool knocked = false;
        for (int client; (client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(client);
            knocked = true;
        }
        // The window is null before SetWindow and again after the widget is destroyed; a knock at
        // such a time is taken and dropped.
        if (!knocked || !window)
            return;
        if (window->isMinimized())
            window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
    }

    // The later start: knock on the first one's socket. It may still be
    // starting (the lock taken, the socket not yet there), or be frozen with
    // its queue of knocks full: try for 3 s at most, never waiting in a
    // connect (the socket does not block).
    void Knock() const
    {
        sockaddr_un address;
        if (!SocketAddress(socketPath, address))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKnockMs);
        do {
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (client < 0)
                return;
            const bool connected
                = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(client);
            if (connected)
                return;
            QThread::msleep(100);
        } while (std::chrono::steady_clock::now() < deadline);
        Say("the running Kelvor did not answer at " + socketPath);
    }
};

SingleInstance::SingleInstance(const QString& key)
    : impl_(std::make_unique<Impl>())
{
    if (key.isEmpty()) {
        Say("no runtime folder: a second Kelvor is not kept from starting");
        return;
    }
    const std::string base = QFile::encodeName(key).toStdString();
    impl_->socketPath = base + ".socket";
    const std::string lockPath = base + ".lock";
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding the
    // lock on after this one ends. O_NOFOLLOW makes the open fail on a symbolic link.
    impl_->lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (impl_->lock < 0) {
        Say("cannot open " + lockPath + ": " + std::strerror(errno)
            + "; a second Kelvor is not kept from starting");
        return;
    }
    while (::flock(impl_->lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // EWOULDBLOCK alone means that another holder exists. Other errors leave first true, and
        // the start goes on without a listener.
        if (errno != EWOULDBLOCK) {
            Say("cannot lock " + lockPath + ": " + std::strerror(errno)
                + "; a second Kelvor is not kept from starting");
            return;
        }
        impl_->first = false;
        ::close(impl_->lock);
        impl_->lock = -1;
        impl_->Knock();
        return;
    }
    impl_->Listen();
}

SingleInstance::~SingleInstance()
{
    // The notifier goes before its descriptor is closed, since it must not watch a closed or
    // reused number. Closing the lock comes last: released earlier, it would let a new start bind
    // its socket just before the unlink here removed it.
    impl_->notifier.reset();
    if (impl_->listener >= 0) {
        ::close(impl_->listener);
        ::unlink(impl_->socketPath.c_str()); // still under the lock
    }
    if (impl_->lock >= 0)
        ::close(impl_->lock);
}

bool SingleInstance::First() const
{
    return impl_->first;
}

void SingleInstance::SetWindow(QWidget* window)
{
    impl_->window = window;
}

QString InstanceKey()
{
    // The runtime folder, when it is one of this user's own that no one else
    // may change. Without XDG_RUNTIME_DIR Qt takes /tmp/runtime-<user>,
    // which another user may have made first: then the claim goes into
    // Kelvor's own data folder instead, and the guard stays on.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!folder.isEmpty() && UntrustedWhy(QFile::encodeName(folder).toStdString(), true).empty())
        return folder + QStringLiteral("/Kelvor");
    const std::string own = GetUserFolders().data + "/OMRY/Kelvor";
    try {
        MakePrivateFolders(own);
    } catch (const Failure& failure) {
        Say(failure.Message());
        return {};
    }
    if (const std::string why = UntrustedWhy(own, true); !why.empty()) {
        Say(why);
        return {};
    }
    return QFile::decodeName(QByteArray::fromStdString(own)) + QStringLiteral("/instance");
}

} // namespace kelvor
