// The settings kept between runs: the port, the rate and the folder of the file
// dialogs, plus the engineer's mapping of COM numbers to devices.
// Windows: HKEY_CURRENT_USER\Software\OMRY\Utils\Kelvor. Elsewhere: the
// per-user file of organisation "OMRY", application "Utils/Kelvor"
// (~/.config/OMRY/Utils/Kelvor.conf; XDG_CONFIG_HOME moves it).
#pragma once

#include <QSettings>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace kelvor {

class Prompts;

inline const QString kStoreMessage
    = QStringLiteral("Необходимы права администратора для хранения данных в реестре!");

std::unique_ptr<QSettings> OpenStore();

// One operation on the store: opens it (creating it when needed), runs body,
// and writes what body changed. When the store cannot be opened, created or
// written, the plain message window says so once and the operation does no
// more. Answers whether the store could be used.
bool WithStore(Prompts& prompts, QWidget* parent, const std::function<void(QSettings&)>& body);

// A stored integer, or nothing when the value is absent or is not an integer
// that fits 32 bits (such a value counts as absent).
std::optional<int> StoredInt(const QSettings& settings, const QString& key);

// The devices the engineer mapped to COM numbers: group "Ports", keys COM1..COM16.
std::map<int, std::string> StoredPortMap();

} // namespace kelvor
