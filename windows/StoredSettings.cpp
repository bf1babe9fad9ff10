#include "StoredSettings.h"

#include "Prompts.h"

namespace kelvor {

std::unique_ptr<QSettings> OpenStore()
{
#ifdef Q_OS_WIN
    auto store = std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\OMRY\\Utils\\Kelvor"), QSettings::NativeFormat);
#else
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
        QStringLiteral("OMRY"), QStringLiteral("Utils/Kelvor"));
#endif
    // Only this key: no values from HKEY_LOCAL_MACHINE or the organisation's
    // key (on Linux: /etc/xdg and OMRY.conf).
    store->setFallbacksEnabled(false);
    return store;
}

bool WithStore(Prompts& prompts, QWidget* parent, const std::function<void(QSettings&)>& body)
{
    const std::unique_ptr<QSettings> store = OpenStore();
    store->sync();
    // isWritable() creates the store's folder when it is missing, as opening a
    // registry key with full access creates it.
    if (store->status() != QSettings::NoError || !store->isWritable()) {
        prompts.Message(parent, kStoreMessage);
        return false;
    }
    body(*store);
    store->sync();
    if (store->status() != QSettings::NoError) {
        prompts.Message(parent, kStoreMessage);
        return false;
    }
    return true;
}

std::optional<int> StoredInt(const QSettings& settings, const QString& key)
{
    if (!settings.contains(key))
        return std::nullopt;
    // Through the text: QVariant::toInt wraps values beyond 32 bits in Qt 6.4.
    bool ok = false;
    const int value = settings.value(key).toString().trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::map<int, std::string> StoredPortMap()
{
    std::map<int, std::string> ports;
#ifndef Q_OS_WIN // Windows names its ports itself: COMn is always "\\.\COMn".
    const std::unique_ptr<QSettings> store = OpenStore();
    store->beginGroup(QStringLiteral("Ports"));
    for (int n = 1; n <= 16; ++n) {
        const QString device = store->value(QStringLiteral("COM%1").arg(n)).toString().trimmed();
        if (!device.isEmpty())
            ports[n] = device.toStdString();
    }
    store->endGroup();
#endif
    return ports;
}

} // namespace kelvor
