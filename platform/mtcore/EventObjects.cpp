// Event objects that do work in their constructors: the ones that own memory and the call
// reference the host gives every offered call.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "mtcore/Events.h"

namespace MTCore {
namespace {
std::atomic<uint32_t> g_nextCallReference{1};
}  // namespace

Ev_ntf_PAL_CALLOFFERED::Ev_ntf_PAL_CALLOFFERED() {
    uint32_t cr = g_nextCallReference.fetch_add(1);
    if (cr == 0) cr = g_nextCallReference.fetch_add(1);  // after wrapping: 0 means "no call"
    CR = cr;
}

Ev_cmp_PAL_GETCALLINFO::Ev_cmp_PAL_GETCALLINFO() : callParams(new CallParameterSet()) {}

Ev_cmp_PAL_GETCALLINFO::~Ev_cmp_PAL_GETCALLINFO() {
    delete callParams;
}

namespace {

// Data areas of voice notifications, kept for the next ones: a stream makes one notification per
// block on one thread and its reader frees it on another, and 16 KiB blocks freed across threads
// make the C library give memory back and fault it in again. The pool never holds more than
// kPooledAreas; an area is handed out as it was left (its content is the writer's to set).
class DataAreas {
  public:
    static constexpr std::size_t kPooledAreas = 256;

    static DataAreas& instance() {
        static DataAreas* areas = new DataAreas();  // outlives every object that returns one
        return *areas;
    }
    uint8_t* take() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!free_.empty()) {
                uint8_t* area = free_.back();
                free_.pop_back();
                return area;
            }
        }
        return new uint8_t[kMT_VsDataBufferSize];
    }
    void give(uint8_t* area) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (free_.size() < kPooledAreas) {
                free_.push_back(area);
                return;
            }
        }
        delete[] area;
    }

  private:
    DataAreas() { free_.reserve(kPooledAreas); }
    std::mutex mu_;
    std::vector<uint8_t*> free_;
};

}  // namespace

Ev_ntf_PAL_VSDATA::Ev_ntf_PAL_VSDATA()
    : dataBuffer(DataAreas::instance().take()), dataBufferSize(kMT_VsDataBufferSize) {}

Ev_ntf_PAL_VSDATA::~Ev_ntf_PAL_VSDATA() {
    // An area of the factory's size goes back to the pool; any other (a host's own) is freed.
    if (dataBuffer != nullptr && dataBufferSize == kMT_VsDataBufferSize) {
        DataAreas::instance().give(dataBuffer);
    } else {
        delete[] dataBuffer;
    }
}

}  // namespace MTCore
