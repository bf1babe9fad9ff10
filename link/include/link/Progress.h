// How a transfer talks to its progress window. The link has no GUI of its
// own: the application supplies a window through ProgressFactory, tests and
// the command line supply their own.
#pragma once

#include <memory>
#include <string>

namespace kelvor {

class Progress {
public:
    virtual ~Progress() = default; // freeing the window
    // Sets the status text (UTF-8), then lets pending window events through.
    virtual void SetStatus(const std::string& text) = 0;
    // Advances the gauge by one (held at its maximum), lets pending events
    // through, and answers whether the gauge is still below its maximum.
    virtual bool StepIt() = 0;
    // Lets pending events through, then answers whether Cancel was pressed
    // since the last call (one press is reported once).
    virtual bool Cancelled() = 0;
};

// What a transfer does: the window of a write guards the keys that could
// cancel it by accident.
enum class TransferKind { Read, Write };

class ProgressFactory {
public:
    virtual ~ProgressFactory() = default;
    // Creates the progress window and shows it: gauge from minimum to maximum,
    // the button with the given caption (hidden when empty), pressing it cancels.
    virtual std::unique_ptr<Progress> CreateShown(int minimum, int maximum, const std::string& buttonCaption)
        = 0;
    // The same for a transfer of the given kind; a window that does not tell
    // the kinds apart is the one above.
    virtual std::unique_ptr<Progress> CreateShownFor(
        TransferKind kind, int minimum, int maximum, const std::string& buttonCaption)
    {
        static_cast<void>(kind);
        return CreateShown(minimum, maximum, buttonCaption);
    }
};

} // namespace kelvor
