#include "windows/StoredSettings.h"

#include "core/Failure.h"
#include "windows/Prompts.h"

namespace kelvor {

bool WithStore(Prompts& prompts, QWidget* parent, const std::function<void(SettingsStore&)>& body)
{
    try {
        SettingsStore store = SettingsStore::Open();
        body(store);
        store.Save();
        return true;
    } catch (const UntrustedSettings& refused) {
        // No lack of rights: the file is there and readable, but others may
        // have changed it. The reason and its mend, the path kept whole.
        prompts.Message(parent,
            QStringLiteral("Настройки не прочитаны и не сохранены: %1")
                .arg(QString::fromStdString(refused.Message())));
        return false;
    } catch (const Failure&) {
        prompts.Message(parent, kStoreMessage);
        return false;
    }
}

} // namespace kelvor
