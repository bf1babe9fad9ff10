// One Kelvor at a time for each user. The first start claims a name for its
// whole run; a later start finds the claim taken, brings the running main
// window to the front and ends. Two Kelvors on one desktop, one exactly on
// top of the other, could each take the port between the other's transfers.
// kelvor-cli is not limited: the port's exclusive opening guards it.
//
// Linux: a lock (flock) on "<key>.lock" in the user's runtime folder, which
// the kernel drops when the holder ends however it ends, and a unix socket
// "<key>.socket" on which the holder hears a later start.
// Windows: a named mutex in the session's namespace, and a window property by
// which a later start finds the main window and brings it forward itself.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace kelvor {

// The longest a later start spends knocking on the first, whatever the first
// does (still starting, busy or frozen).
inline constexpr int kKnockMs = 3000;

class SingleInstance {
public:
    // Claims key (InstanceKey() for Kelvor). When the claim cannot be made at
    // all (no runtime folder, a lock that cannot be created), this start is
    // counted as the first and says why on standard error.
    explicit SingleInstance(const QString& key);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True: this start holds the claim until it ends. False: another Kelvor
    // of this user holds it and has been asked to come to the front.
    bool First() const;
    // The window a later start brings to the front (restored, raised,
    // activated).
    void SetWindow(QWidget* window);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The claim's key of this user's Kelvor: on Linux "<runtime folder>/Kelvor"
// (XDG_RUNTIME_DIR; "" when there is none), on Windows "OMRY.Kelvor".
QString InstanceKey();

} // namespace kelvor
