/*
 * Each function forwards to a private member or static of the HAL's event pump, trace object or
 * start-up handler, or to one of the process-wide tables of requests in flight, call references
 * and transmit streams. Tests can therefore read and reset that state without production
 * accessors. The two functions that touch the call-reference table's entries directly take that
 * table's own mutex, so they can run while the pump is using it.
 */
#include "HalTestPeer.h"

#include "AdminEvents.h"
#include "CallReferenceTable.h"
#include "RequestsInFlight.h"
#include "ShimPalMgr.h"
#include "TraceObject.h"
#include "streamEvents.h"

int HalTestPeer::State(const CShimPalMgr& pump) {
    // A single atomic load, so the value is a snapshot that the pump thread may change right after
    // it is read.
    return pump.m_state.load();
}

bool HalTestPeer::IsDeliverable(int state, uint32_t palId) {
    return CShimPalMgr::IsDeliverable(state, palId);
}

int HalTestPeer::NextState(int state, uint32_t palId) {
    return CShimPalMgr::NextState(state, palId);
}

const TranslatorMap& HalTestPeer::PalEventMap(const CShimPalMgr& pump) {
    return pump.palEventMap;
}

const TranslatorMap& HalTestPeer::TalEventMap(const CShimPalMgr& pump) {
    return pump.talEventMap;
}

void HalTestPeer::SetLogDirectory(const char* directory) {
    CTraceObject::SetLogDirectory(directory);
}

void HalTestPeer::ResetStartupValue() {
    CProcess_req_PAL_STARTPAL::ResetStartupValue();
}

std::size_t HalTestPeer::RequestsInFlight() {
    return hal::RequestsInFlight().Size();
}

void HalTestPeer::ForgetRequestsInFlight() {
    // The result of TakeAll is discarded, so the requests leave the table without being freed; the
    // test that created them still owns them.
    hal::RequestsInFlight().TakeAll();
}

void HalTestPeer::AddRequestInFlight(MTCore::Core_TransInfo* request) {
    hal::RequestsInFlight().Add(request);
}

uint32_t HalTestPeer::CallReference(uint32_t talLine) {
    return hal::CallReferenceTable::Instance().Read(talLine);
}

std::map<uint32_t, uint32_t> HalTestPeer::CallReferences() {
    auto& table = hal::CallReferenceTable::Instance();
    // The copy is made under the lock and then returned, so the map holds every entry, zeros
    // included, as it was at one moment.
    std::lock_guard<std::mutex> lock(table.m_mutex);
    return {table.m_entries.begin(), table.m_entries.end()};
}

void HalTestPeer::ClearCallReferences() {
    auto& table = hal::CallReferenceTable::Instance();
    std::lock_guard<std::mutex> lock(table.m_mutex);
    table.m_entries.clear();
}

std::size_t HalTestPeer::LiveTransmitStreams() {
    return hal::TransmitStreams().Size();
}
