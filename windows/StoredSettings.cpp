/*
 * Runs a caller's callback between opening and saving the store, turning a Failure into false.
 */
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
    } catch (const Failure&) {
        // A Failure thrown by body also lands here, with Save skipped.
        prompts.Message(parent, kStoreMessage);
        return false;
    }
}

} // namespace kelvor
