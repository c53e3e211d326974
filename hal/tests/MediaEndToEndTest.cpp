// The media families end to end: the running HAL against the virtual board. A calls B through the
// HAL and B answers (the other cases join their two lines through the voice model's peer resolver
// instead of placing a call), resource R1 is attached to A and R2 to B. A receive stream on R1 fed
// with 1 MiB in blocks of odd sizes arrives byte for byte on R2's transmit-stream queue; "123#"
// sent on R1 completes a digit detection on R2; a recording on R2 plays back; every operation
// stopped midway completes, then its stop; nothing is left alive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "CallModel.h"
#include "EndToEndFixture.h"
#include "EventBase.h"
#include "G711.h"
#include "Hal.h"
#include "HalTestPeer.h"
#include "TestSupport.h"
#include "VoiceModel.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_HandleUtils.h"
#include "mtcore/MT_OEM.h"
#include "mtcore/StreamQueue.h"
#include "mtcore/VoiceData.h"
#include "tal/BoardSide.h"
#include "tarnwick_store.h"

using haltest::kHangGuard;
using MTCore::Core_TransInfo;
using H = MTCore::MT_HandleUtils;
namespace ids = MTCore::ids;

namespace {

std::vector<uint8_t> Pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Takes a transmit stream's events out of its queue on a thread of its own, as a host reader
// does, until stopped.
class QueueReader {
  public:
    explicit QueueReader(MTCore::StreamQueue& queue)
        : m_queue(queue), m_thread([this] { Run(); }) {}
    ~QueueReader() { Stop(); }

    // Ends the thread once the queue is empty; what it read stays for the getters.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool WaitForBytes(std::size_t n) {
        return haltest::WaitUntil([&] { return m_byteCount.load() >= n; });
    }
    std::vector<uint8_t> Bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    std::string Digits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_digits;
    }
    std::size_t Events() const { return m_events.load(); }
    bool TagsMatched(uint32_t tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tags.size() == 1 && m_tags.begin()->first == tag;
    }

  private:
    void Run() {
        MTCore::MT_OEM factory;
        for (;;) {
            Core_TransInfo* e = m_queue.pop(std::chrono::milliseconds(20));
            if (e == nullptr) {
                if (m_stop) return;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_tags[e->headerTag]++;
                if (auto* data = dynamic_cast<MTCore::Ev_ntf_PAL_VSDATA*>(e)) {
                    m_bytes.insert(m_bytes.end(), data->dataBuffer,
                                   data->dataBuffer + data->dataSize);
                    m_byteCount += data->dataSize;
                } else if (auto* digit = dynamic_cast<MTCore::Ev_ntf_PAL_VSDTMF*>(e)) {
                    m_digits += static_cast<char>(digit->digit);
                }
            }
            ++m_events;
            factory.MToem_DeleteObj(e);
        }
    }

    MTCore::StreamQueue& m_queue;
    std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
    std::string m_digits;
    std::map<uint32_t, int> m_tags;
    std::atomic<std::size_t> m_byteCount{0};
    std::atomic<std::size_t> m_events{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class MediaEndToEnd : public haltest::HalEndToEnd {
  protected:
    void BeforeHalInit() override {
        auto& voice = tal::VoiceModel::instance();
        voice.setSettings({});
        voice.clearContent();
        voice.setPeerResolver([this](TAL_HANDLE line) -> std::optional<TAL_HANDLE> {
            std::lock_guard<std::mutex> lock(m_callsMutex);
            const auto found = m_calls.find(line);
            if (found == m_calls.end()) return std::nullopt;
            return found->second;
        });
    }
    void AfterHalInit() override { StartAndTakeHandles(); }
    void BeforeHalExit() override { Stop(); }
    void AfterHalExit() override {
        tal::VoiceModel::instance().setPeerResolver(nullptr);
        tal::VoiceModel::instance().setSettings({});
    }

    void Expect(Core_TransInfo* request, uint32_t expected) { release(Request(request, expected)); }
    void ExpectPosted(uint32_t expected) { release(Await(expected)); }

    // Joins two host lines as a connected call on the board.
    void Connect(uint32_t a, uint32_t b) {
        const TAL_HANDLE ta = CEvent::ConvertToTalHandle(a), tb = CEvent::ConvertToTalHandle(b);
        std::lock_guard<std::mutex> lock(m_callsMutex);
        m_calls[ta] = tb;
        m_calls[tb] = ta;
    }

    // A places a call to B's number through the HAL and B answers: the board's call model then
    // carries the voice between them. Returns A's call reference.
    uint32_t PlaceCall(uint32_t a, uint32_t b) {
        tal::VoiceModel::instance().setPeerResolver(nullptr);  // the call model's own calls
        Core_TransInfo* enable = m_factory.MToem_CreateObj(ids::req_PAL_ENINBOUND);
        enable->handle = b;
        Expect(enable, ids::cmp_PAL_ENINBOUND);
        const auto status = tal::CallModel::instance().line(CEvent::ConvertToTalHandle(b));
        EXPECT_TRUE(status.has_value());
        m_callParams.setText(MTCore::eCP_PHONE_NUMBER, status ? status->number : "?");
        auto* call =
            m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_MAKECALL>(ids::req_PAL_MAKECALL);
        call->handle = a;
        call->callParams = &m_callParams;
        call->CR = 7001;
        m_host.submit(call);
        ExpectPosted(ids::ntf_PAL_DIALING);
        ExpectPosted(ids::ntf_PAL_CALLOFFERED);
        ExpectPosted(ids::ntf_PAL_PROCEEDING);
        ExpectPosted(ids::ntf_PAL_ALERTING);
        Core_TransInfo* answer = m_factory.MToem_CreateObj(ids::req_PAL_ANSWERCALL);
        answer->handle = b;
        Expect(answer, ids::cmp_PAL_ANSWERCALL);
        auto* made = Await<MTCore::Ev_cmp_PAL_MAKECALL>(ids::cmp_PAL_MAKECALL);
        EXPECT_NE(made, nullptr);
        if (made != nullptr) release(made);
        EXPECT_EQ(tal::CallModel::instance().farLine(CEvent::ConvertToTalHandle(a)),
                  CEvent::ConvertToTalHandle(b));
        return 7001;
    }
    void HangUp(uint32_t a, uint32_t cr) {
        auto* drop =
            m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_DROPCALL>(ids::req_PAL_DROPCALL);
        drop->handle = a;
        drop->CR = cr;
        drop->terminationCode = 1;
        Expect(drop, ids::cmp_PAL_DROPCALL);
        ExpectPosted(ids::ntf_PAL_DISCONNECT);
    }

    void Attach(uint32_t resource, uint32_t line) {
        auto* req = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_ROUTE>(ids::req_PAL_ATTACH);
        req->handle = resource;
        req->peerHandle = line;
        Expect(req, ids::cmp_PAL_ATTACH);
    }

    static uint32_t AsStream(uint32_t resource, uint32_t media) {
        H::MThutl_SetMediaResourceType(resource, media);
        return resource;
    }

    void StartTransmit(uint32_t resource, MTCore::StreamQueue& queue, uint32_t tag) {
        auto* req =
            m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_VSSTARTTX>(ids::req_PAL_VSSTARTTX);
        req->handle = AsStream(resource, MTCore::eMT_MEDIA_TX_STREAM);
        req->streamQueue = &queue;
        req->streamTag = tag;
        Expect(req, ids::cmp_PAL_VSSTARTTX);
    }
    void StopTransmit(uint32_t resource) {
        Core_TransInfo* req = m_factory.MToem_CreateObj(ids::req_PAL_VSSTOPTX);
        req->handle = AsStream(resource, MTCore::eMT_MEDIA_TX_STREAM);
        Expect(req, ids::cmp_PAL_VSSTOPTX);  // the stop's own completion, 0x3cd20005
    }

    // Starts a receive stream on the resource from the buffer; the trigger is posted first.
    void StartReceive(uint32_t resource, MTCore::MThvdr_VoiceDataBuffer& buffer) {
        auto* req =
            m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_VSSTARTRX>(ids::req_PAL_VSSTARTRX);
        req->handle = AsStream(resource, MTCore::eMT_MEDIA_RX_STREAM);
        req->voiceDataBuffer = &buffer;
        req->coder = 5;
        Expect(req, ids::ntf_PAL_VSRXTRIGGERED);
    }
    // Waits for the receive stream's completion; returns the bytes played.
    int32_t ReceiveDone() {
        auto* done = Await<MTCore::Ev_cmp_PAL_VSSTARTRX>(ids::cmp_PAL_VSSTARTRX);
        if (done == nullptr) return -1;
        const int32_t bytes = done->bytes;
        release(done);
        return bytes;
    }

    // Feeds bytes in blocks of odd sizes (the last one ends the data), pausing now and then so
    // that the board also finds the buffer empty.
    static void Feed(MTCore::MThvdr_VoiceDataBuffer& buffer, const std::vector<uint8_t>& bytes) {
        const std::size_t sizes[] = {1, 159, 161, 320, 7, 1021, 333, 2048, 97};
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i) {
            const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
            buffer.MThvdr_AppendVoiceData(bytes.data() + at, static_cast<uint32_t>(n),
                                          at + n == bytes.size());
            at += n;
            if (i % 1500 == 700) std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    }

    uint32_t Line(uint8_t board, std::size_t i) { return m_lines[board].at(i); }
    uint32_t Resource(uint8_t board, std::size_t i) { return m_resources[board].at(i); }

    std::mutex m_callsMutex;
    std::map<TAL_HANDLE, TAL_HANDLE> m_calls;
    MTCore::CallParameterSet m_callParams;
};

TEST_F(MediaEndToEnd, VoiceAndDigitsCrossACall) {
    // A on the E1 board's first span, B on its second: one law, so the bytes pass untouched.
    const uint32_t a = Line(1, 0), b = Line(1, 30), r1 = Resource(1, 0), r2 = Resource(1, 1);
    Attach(r1, a);
    Attach(r2, b);
    const uint32_t call = PlaceCall(a, b);

    MTCore::StreamQueue queue;
    QueueReader reader(queue);
    StartTransmit(r2, queue, 42);

    // 1 MiB through the receive stream on R1, fed while the stream runs.
    const std::vector<uint8_t> fed = Pattern(1 << 20, 1);
    MTCore::MThvdr_VoiceDataBuffer buffer;
    StartReceive(r1, buffer);
    std::thread feeder([&] { Feed(buffer, fed); });
    EXPECT_EQ(ReceiveDone(), 1 << 20);
    feeder.join();
    ASSERT_TRUE(reader.WaitForBytes(fed.size()));

    // "123#" sent on R1 completes a detection with pattern "#" on R2 and reaches R2's stream.
    auto* detect = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_DDETECT>(ids::req_PAL_DDETECT);
    detect->handle = r2;
    detect->patterns = {{1, "#"}, {2, "99"}};
    m_host.submit(detect);
    auto* send = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_GSEND>(ids::req_PAL_GSEND);
    send->handle = r1;
    send->signalString = "123#";
    m_host.submit(send);
    auto* detected = Await<MTCore::Ev_cmp_PAL_DDETECT>(ids::cmp_PAL_DDETECT);
    ASSERT_NE(detected, nullptr);
    EXPECT_EQ(detected->patternId, 1u);
    EXPECT_EQ(detected->pattern, "123#");
    release(detected);
    ExpectPosted(ids::cmp_PAL_GSEND);

    StopTransmit(r2);
    HangUp(a, call);
    reader.Stop();
    EXPECT_TRUE(reader.Bytes() == fed) << "the bytes on R2's queue are the bytes fed, in order";
    EXPECT_EQ(reader.Digits(), "123#");
    EXPECT_TRUE(reader.TagsMatched(42));
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 0u);
    EXPECT_EQ(HalTestPeer::LiveTransmitStreams(), 0u);
}

// Between an A-law line and a µ-law line the board converts with the G.711 tables.
TEST_F(MediaEndToEnd, VoiceBetweenE1AndT1IsConverted) {
    const uint32_t a = Line(1, 3), b = Line(2, 50), r1 = Resource(1, 3), r2 = Resource(2, 7);
    Attach(r1, a);
    Attach(r2, b);
    Connect(a, b);
    MTCore::StreamQueue queue;
    QueueReader reader(queue);
    StartTransmit(r2, queue, 7);
    const std::vector<uint8_t> fed = Pattern(20000, 2);
    MTCore::MThvdr_VoiceDataBuffer buffer;
    Feed(buffer, fed);
    StartReceive(r1, buffer);
    EXPECT_EQ(ReceiveDone(), 20000);
    StopTransmit(r2);
    reader.Stop();
    const std::vector<uint8_t> expected =
        tal::g711::converted(tal::g711::Law::ALaw, tal::g711::Law::MuLaw, fed);
    EXPECT_TRUE(reader.Bytes() == expected);
}

// Record on R2 what R1 sends, then play the recording on R2: R1's transmit stream hears it.
TEST_F(MediaEndToEnd, ARecordingPlaysBack) {
    const uint32_t a = Line(2, 0), b = Line(2, 24), r1 = Resource(2, 0), r2 = Resource(2, 1);
    Attach(r1, a);
    Attach(r2, b);
    Connect(a, b);

    auto* record = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_RRECORD>(ids::req_PAL_RRECORD);
    record->handle = r2;
    record->text = "greeting";
    m_host.submit(record);
    const std::vector<uint8_t> fed = Pattern(65536, 3);
    MTCore::MThvdr_VoiceDataBuffer buffer;
    Feed(buffer, fed);
    StartReceive(r1, buffer);
    EXPECT_EQ(ReceiveDone(), 65536);
    Core_TransInfo* stop = m_factory.MToem_CreateObj(ids::req_PAL_RSTOP);
    stop->handle = r2;
    m_host.submit(stop);
    auto* recorded = Await<MTCore::Ev_cmp_PAL_RRECORD>(ids::cmp_PAL_RRECORD);
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->term, 1);
    EXPECT_EQ(recorded->bytes, 65536);
    release(recorded);
    ExpectPosted(ids::cmp_PAL_RSTOP);

    MTCore::StreamQueue queue;
    QueueReader reader(queue);
    StartTransmit(r1, queue, 9);
    auto* play = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_PPLAY>(ids::req_PAL_PPLAY);
    play->handle = r2;
    play->text = "greeting";
    play->coder = 5;
    auto* played = Request<MTCore::Ev_cmp_PAL_PPLAY>(play, ids::cmp_PAL_PPLAY);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->bytes, 65536);
    EXPECT_EQ(played->bargeIn, 0);
    release(played);
    StopTransmit(r1);
    reader.Stop();
    EXPECT_TRUE(reader.Bytes() == fed);
}

// Every operation stopped midway: its own completion first (with what it did), then the stop's.
TEST_F(MediaEndToEnd, OperationsStoppedMidway) {
    const uint32_t a = Line(1, 10), b = Line(1, 40), r1 = Resource(1, 10), r2 = Resource(1, 11);
    Attach(r1, a);
    Attach(r2, b);
    Connect(a, b);
    MTCore::StreamQueue queue;
    QueueReader reader(queue);
    StartTransmit(r2, queue, 1);

    // A receive stream whose host has sent 5000 bytes and not ended the data: the board keeps
    // polling until the stop.
    MTCore::MThvdr_VoiceDataBuffer buffer;
    const std::vector<uint8_t> some = Pattern(5000, 4);
    buffer.MThvdr_AppendVoiceData(some.data(), 5000);
    StartReceive(r1, buffer);
    ASSERT_TRUE(reader.WaitForBytes(5000));
    Core_TransInfo* stopRx = m_factory.MToem_CreateObj(ids::req_PAL_VSSTOPRX);
    stopRx->handle = AsStream(r1, MTCore::eMT_MEDIA_RX_STREAM);
    m_host.submit(stopRx);
    EXPECT_EQ(ReceiveDone(), 5000);
    ExpectPosted(ids::cmp_PAL_VSSTOPRX);

    // A play, slowed down so that the stop finds it running.
    tal::VoiceModel::instance().putContent("long", Pattern(100000, 5));
    tal::VoiceModel::instance().setSettings(
        {.playBlockSize = 160, .playInterval = std::chrono::milliseconds(5)});
    auto* play = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_PPLAY>(ids::req_PAL_PPLAY);
    play->handle = r1;
    play->text = "long";
    m_host.submit(play);
    ASSERT_TRUE(reader.WaitForBytes(5000 + 320));
    Core_TransInfo* stopPlay = m_factory.MToem_CreateObj(ids::req_PAL_PSTOP);
    stopPlay->handle = r1;
    auto* played = Request<MTCore::Ev_cmp_PAL_PPLAY>(stopPlay, ids::cmp_PAL_PPLAY);
    ASSERT_NE(played, nullptr);
    EXPECT_GE(played->bytes, 320);
    EXPECT_LT(played->bytes, 100000);
    const int32_t heard = played->bytes;
    release(played);
    ExpectPosted(ids::cmp_PAL_PSTOP);

    // A recording and a digit detection.
    auto* record = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_RRECORD>(ids::req_PAL_RRECORD);
    record->handle = r2;
    record->text = "unused";
    m_host.submit(record);
    Core_TransInfo* stopRecord = m_factory.MToem_CreateObj(ids::req_PAL_RSTOP);
    stopRecord->handle = r2;
    release(Request(stopRecord, ids::cmp_PAL_RRECORD));
    ExpectPosted(ids::cmp_PAL_RSTOP);

    auto* detect = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_DDETECT>(ids::req_PAL_DDETECT);
    detect->handle = r2;
    detect->patterns = {{1, "9"}};
    m_host.submit(detect);
    auto* send = m_factory.MToem_CreateObjAs<MTCore::Ev_req_PAL_GSEND>(ids::req_PAL_GSEND);
    send->handle = r1;
    send->signalString = "12";
    Expect(send, ids::cmp_PAL_GSEND);
    Core_TransInfo* stopDetect = m_factory.MToem_CreateObj(ids::req_PAL_DSTOP);
    stopDetect->handle = r2;
    auto* detected = Request<MTCore::Ev_cmp_PAL_DDETECT>(stopDetect, ids::cmp_PAL_DDETECT);
    ASSERT_NE(detected, nullptr);
    EXPECT_EQ(detected->pattern, "12");
    release(detected);
    ExpectPosted(ids::cmp_PAL_DSTOP);

    StopTransmit(r2);
    reader.Stop();
    EXPECT_EQ(reader.Bytes().size(), 5000u + static_cast<std::size_t>(heard));
    EXPECT_EQ(HalTestPeer::RequestsInFlight(), 0u);
}

}  // namespace
