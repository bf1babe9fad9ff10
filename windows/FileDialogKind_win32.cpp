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

QtDialogState::QtDialogState() = default;

// The registry's HKEY_CURRENT_USER stands for Kelvor's key while the dialog
// is destroyed (the shell's dialog itself ran with the real one): what Qt
// writes under Software\QtProject lands there, and the key is then removed
// with all it holds.
void QtDialogState::Aside()
{
    if (key_ != nullptr)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kAside, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
            nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return;
    if (RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS) {
        RegCloseKey(key);
        RegDeleteKeyW(HKEY_CURRENT_USER, kAside);
        return;
    }
    key_ = key;
}

QtDialogState::~QtDialogState()
{
    if (key_ == nullptr)
        return;
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(static_cast<HKEY>(key_));
    RegDeleteTreeW(HKEY_CURRENT_USER, kAside);
}

} // namespace kelvor
