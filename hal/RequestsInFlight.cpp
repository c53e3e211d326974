#include "RequestsInFlight.h"

#include "TalEventIds.h"

CRequestsInFlight::CRequestsInFlight() {
    m_requests.reserve(1024);
}

void CRequestsInFlight::Add(MTCore::Core_TransInfo* request) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.insert(request);
}

bool CRequestsInFlight::Contains(const void* request) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.count(request) != 0;
}

bool CRequestsInFlight::Remove(const void* request) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.erase(request) != 0;
}

std::vector<MTCore::Core_TransInfo*> CRequestsInFlight::TakeAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<MTCore::Core_TransInfo*> left;
    left.reserve(m_requests.size());
    for (const void* request : m_requests) {
        // Only Add puts pointers in, and it takes them as mutable requests.
        left.push_back(static_cast<MTCore::Core_TransInfo*>(const_cast<void*>(request)));
    }
    m_requests.clear();
    return left;
}

std::size_t CRequestsInFlight::Size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
}

namespace hal {

CRequestsInFlight& RequestsInFlight() {
    // An object, not a leaked allocation: the plugin may be unloaded and loaded again, and the
    // pump has freed every request and stopped its threads before the library goes.
    static CRequestsInFlight set;
    return set;
}

ActUse ActUseOf(uint32_t talId) {
    switch (talId) {
        case tal_id::cmp_TAL_PVSDATA:
        case tal_id::ntf_TAL_VSRXTRIGGERED:
        case tal_id::cmp_TAL_VSSTARTTX:
        case tal_id::ntf_TAL_VSDATA:
        case tal_id::ntf_TAL_VSDTMF:
        case tal_id::ntf_TAL_VSTRIGGERED:
            return ActUse::Refers;
        default:
            break;
    }
    // Completions are their request's id + 0x100000 (0x1xxxxx); notifications are 0x2xxxxx.
    return (talId & 0xF00000u) == 0x100000u ? ActUse::Completes : ActUse::Ignores;
}

}  // namespace hal
