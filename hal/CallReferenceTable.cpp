#include "CallReferenceTable.h"

namespace hal {

CallReferenceTable& CallReferenceTable::Instance() {
    // Lives until the library is unloaded (the pump's threads have ended by then); an object
    // rather than a leaked allocation, so that unloading the plugin frees it.
    static CallReferenceTable table;
    return table;
}

void CallReferenceTable::Store(TAL_HANDLE line, uint32_t callReference) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries[line] = callReference;
}

uint32_t CallReferenceTable::Read(TAL_HANDLE line) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(line);
    return found != m_entries.end() ? found->second : 0;
}

uint32_t CallReferenceTable::Take(TAL_HANDLE line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t& entry = m_entries[line];
    const uint32_t taken = entry;
    entry = 0;
    return taken;
}

}  // namespace hal
