/*
 * Hands out the one process-wide instance, created on first use.
 */
#include "core/services/HapticsManager.h"

namespace kestrel {

HapticsManager& HapticsManager::shared()
{
    static HapticsManager instance;
    return instance;
}

} // namespace kestrel
