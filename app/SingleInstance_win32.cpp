#include "app/SingleInstance.h"

#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <string>
#include <windows.h>

namespace kelvor {

struct SingleInstance::Impl {
    bool first = true;
    HANDLE mutex = nullptr;
    std::wstring property; // marks the main window of the first start
    QPointer<QWidget> window;
    HWND marked = nullptr;
};

namespace {

    struct Search {
        const wchar_t* property;
        HWND found;
    };

    BOOL CALLBACK FindMarked(HWND window, LPARAM data)
    {
        auto* search = reinterpret_cast<Search*>(data);
        if (GetPropW(window, search->property) == nullptr)
            return TRUE;
        search->found = window;
        return FALSE;
    }

    // The later start brings the first one's window forward itself: it is the
    // foreground program now, so Windows lets it hand the foreground on. The
    // first one may still be starting: look for its window for 3 s at most.
    // No call waits on the first one's answer (a frozen first one never
    // answers): the window is restored asynchronously.
    void BringForward(const std::wstring& property)
    {
        const ULONGLONG deadline = GetTickCount64() + kKnockMs;
        while (GetTickCount64() < deadline) {
            Search search { property.c_str(), nullptr };
            EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr) {
                DWORD process = 0;
                GetWindowThreadProcessId(search.found, &process);
                AllowSetForegroundWindow(process);
                if (IsIconic(search.found))
                    ShowWindowAsync(search.found, SW_RESTORE);
                SetForegroundWindow(search.found);
                return;
            }
            Sleep(100);
        }
    }

} // namespace

SingleInstance::SingleInstance(const QString& key)
    : impl_(std::make_unique<Impl>())
{
    impl_->property = key.toStdWString() + L".MainWindow";
    // "Local\": the session's namespace, which is the user's on a desktop.
    const std::wstring name = L"Local\\" + key.toStdWString();
    impl_->mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (impl_->mutex == nullptr) {
        std::fprintf(
            stderr, "kelvor: cannot create the mutex of a single start (error %lu)\n", GetLastError());
        return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return;
    impl_->first = false;
    CloseHandle(impl_->mutex);
    impl_->mutex = nullptr;
    BringForward(impl_->property);
}

SingleInstance::~SingleInstance()
{
    if (impl_->marked != nullptr && IsWindow(impl_->marked))
        RemovePropW(impl_->marked, impl_->property.c_str());
    if (impl_->mutex != nullptr)
        CloseHandle(impl_->mutex);
}

bool SingleInstance::First() const
{
    return impl_->first;
}

void SingleInstance::SetWindow(QWidget* window)
{
    impl_->window = window;
    if (!impl_->first || window == nullptr)
        return;
    impl_->marked = reinterpret_cast<HWND>(window->winId());
    SetPropW(impl_->marked, impl_->property.c_str(), reinterpret_cast<HANDLE>(1));
}

QString InstanceKey()
{
    return QStringLiteral("OMRY.Kelvor");
}

} // namespace kelvor
