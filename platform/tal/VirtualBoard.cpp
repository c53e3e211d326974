#include "tal/VirtualBoard.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Library.h"

namespace tal {

namespace {

using HandlerMap = std::unordered_map<uint32_t, std::shared_ptr<const VirtualBoard::Handler>>;

struct BoardState {
    // The handlers are replaced as a whole (copy on change) and counted, so that the board thread
    // keeps its own reference to the current map and looks at the lock only when it changed.
    std::mutex handlersMu;
    std::shared_ptr<const HandlerMap> handlers = std::make_shared<const HandlerMap>();
    std::atomic<uint64_t> handlersVersion{0};

    std::mutex lifeMu;  // start/stop
    std::thread thread;

    // The current map, for a reader that keeps it while `version` stays the same.
    std::shared_ptr<const HandlerMap> current(uint64_t& version) {
        std::lock_guard lock(handlersMu);
        version = handlersVersion.load(std::memory_order_relaxed);
        return handlers;
    }
    void change(const std::function<void(HandlerMap&)>& edit) {
        std::lock_guard lock(handlersMu);
        auto next = std::make_shared<HandlerMap>(*handlers);
        edit(*next);
        handlers = std::move(next);
        handlersVersion.fetch_add(1, std::memory_order_release);
    }
};

BoardState& state() {
    static BoardState* s = new BoardState();  // outlives every static user
    return *s;
}

void run(uint64_t epoch) {
    auto& library = detail::Library::get();
    auto& board = BoardSide::instance();
    BoardState& s = state();
    uint64_t version = 0;
    std::shared_ptr<const HandlerMap> handlers = s.current(version);
    while (std::optional<SentEvent> request = library.nextForVirtualBoard(epoch)) {
        if (s.handlersVersion.load(std::memory_order_acquire) != version) {
            handlers = s.current(version);
        }
        const auto found = handlers->find(request->id);
        const VirtualBoard::Handler* handler =
            found != handlers->end() ? found->second.get() : nullptr;
        try {
            if (handler != nullptr) {
                (*handler)(*request, board);
            } else {
                VirtualBoard::answerWithCompletion(*request, board);
            }
        } catch (...) {
            // A failing handler answers nothing; the board goes on with the next request.
        }
    }
}

// Stops the board at process exit when TAL_Fini was never called, so that no thread runs into the
// static destructors.
struct StopAtExit {
    ~StopAtExit() { VirtualBoard::instance().stop(); }
} stopAtExit;

}  // namespace

VirtualBoard& VirtualBoard::instance() {
    static VirtualBoard* board = new VirtualBoard();  // outlives every static user
    return *board;
}

uint32_t VirtualBoard::completionId(uint32_t requestId) {
    return requestId == 0x5011 ? 0x105010 : requestId + 0x100000;
}

void VirtualBoard::answerWithCompletion(const SentEvent& request, BoardSide& board) {
    board.deliver(EventSpec{completionId(request.id), request.handle, request.act, {}});
}

void VirtualBoard::setHandler(uint32_t requestId, Handler handler) {
    std::shared_ptr<const Handler> added =
        handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    state().change([&](HandlerMap& handlers) {
        if (added) {
            handlers[requestId] = added;
        } else {
            handlers.erase(requestId);
        }
    });
}

void VirtualBoard::clearHandlers() {
    state().change([](HandlerMap& handlers) { handlers.clear(); });
}

bool VirtualBoard::start() {
    auto& s = state();
    std::lock_guard lock(s.lifeMu);
    if (s.thread.joinable()) return true;
    try {
        s.thread = std::thread(run, detail::Library::get().virtualBoardEpoch());
    } catch (...) {
        return false;
    }
    return true;
}

void VirtualBoard::stop() {
    auto& s = state();
    std::lock_guard lock(s.lifeMu);
    if (!s.thread.joinable()) return;
    detail::Library::get().stopVirtualBoard();
    if (s.thread.get_id() == std::this_thread::get_id()) {
        // Stopped from one of its own handlers: it ends when the handler returns, and a board
        // started meanwhile runs in a new epoch, so the two never both answer.
        s.thread.detach();
        return;
    }
    s.thread.join();
}

bool VirtualBoard::running() const {
    auto& s = state();
    std::lock_guard lock(s.lifeMu);
    return s.thread.joinable();
}

}  // namespace tal
