// How a transfer talks to its progress window. The link has no GUI and no
// words of its own: it reports the direction and the blocks moved; the
// application supplies a window through ProgressFactory, with its words,
// tests and the command line supply their own.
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

// Which way a transfer moves a memory: the window says so in its own words,
// and the window of a write guards the keys that could cancel it by accident.
enum class TransferKind { Read, Write };

class ProgressFactory {
public:
    virtual ~ProgressFactory() = default;
    // Creates the progress window and shows it: gauge from minimum to maximum,
    // the button with the given caption (hidden when empty), pressing it
    // cancels. For a job that says its own status (the search).
    virtual std::unique_ptr<Progress> CreateShown(int minimum, int maximum, const std::string& buttonCaption)
        = 0;
    // The window of a transfer: the link gives only the direction and the
    // gauge's numbers; the window chooses its words (its status, its cancel
    // button). A window without words of its own is the one above without a
    // button.
    virtual std::unique_ptr<Progress> CreateTransfer(TransferKind kind, int minimum, int maximum)
    {
        static_cast<void>(kind);
        return CreateShown(minimum, maximum, {});
    }
};

} // namespace kelvor
