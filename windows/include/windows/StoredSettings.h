// The stored settings as the windows use them: one operation on the store at
// a time, and the message when the store cannot be used. Keys, types and the
// place of the store are the settings module's (jobs/Settings.h).
#pragma once

#include "jobs/Settings.h"

#include <QString>

#include <functional>

class QWidget;

namespace kelvor {

class Prompts;

inline const QString kStoreMessage
    = QStringLiteral("Необходимы права администратора для хранения данных в реестре!");

// One operation on the store: opens it (creating it when needed), runs body,
// and writes what body changed. When the store cannot be opened, created or
// written, the plain message window says so once and the operation does no
// more. Answers whether the store could be used.
bool WithStore(Prompts& prompts, QWidget* parent, const std::function<void(SettingsStore&)>& body);

} // namespace kelvor
