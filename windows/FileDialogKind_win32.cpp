#include "FileDialogKind.h"

#include <windows.h>

namespace kelvor {

namespace {

    // Where the dialog's state goes for the length of its destruction, in
    // Kelvor's own key, removed right after.
    constexpr const wchar_t* kAside = L"Software\\OMRY\\Utils\\Kelvor\\QtDialogState";

} // namespace

// The system's own dialog, in the system's language.
void ChooseDialogKind(QFileDialog&) { }

// The registry's HKEY_CURRENT_USER stands for a key of Kelvor's own while
// the dialog is made and while it is destroyed (the shell's dialog itself
// runs with the real one): what Qt reads and writes under
// Software\QtProject is there, and the key is removed with all it holds.
QtDialogState::QtDialogState()
{
    Aside();
}

void QtDialogState::Aside()
{
    if (key_ == nullptr) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kAside, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            return;
        key_ = key;
    }
    RegOverridePredefKey(HKEY_CURRENT_USER, static_cast<HKEY>(key_));
}

void QtDialogState::Shown()
{
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
}

QtDialogState::~QtDialogState()
{
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ == nullptr)
        return;
    RegCloseKey(static_cast<HKEY>(key_));
    RegDeleteTreeW(HKEY_CURRENT_USER, kAside);
}

} // namespace kelvor
