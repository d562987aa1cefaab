#include "platform/ui/X11PresenterState.h"

namespace platform::ui {

// The pointer on the root now (nullopt when the server does not say).
std::optional<xcb_query_pointer_reply_t> X11Presenter::State::pointerNow() {
    std::uint64_t eventsBefore;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        eventsBefore = pointerEvents;
    }
    const auto cookie = xcb_query_pointer(c, screen->root);
    xcb_query_pointer_reply_t* reply = replyTo(xcb_query_pointer_reply, cookie);
    if (!reply) return std::nullopt;
    const xcb_query_pointer_reply_t copy = *reply;
    std::free(reply);
    if (!copy.same_screen) return std::nullopt;
    std::lock_guard<std::mutex> lock(eventsMutex);
    pointerSaid(cookie.sequence, eventsBefore, copy);
    return copy;
}

// The server said where the pointer was at the request `sequence`, asked when `eventsBefore` events
// that may move it had been read: kept as the place last said, and as known while no event read
// since may have moved it. Under eventsMutex.
void X11Presenter::State::pointerSaid(unsigned sequence, std::uint64_t eventsBefore,
                                      const std::optional<xcb_query_pointer_reply_t>& reply) {
    if (!reply || !reply->same_screen) return;
    tellPointer(sequence, reply->root_x, reply->root_y);
    // Kept only where the raw motion of every device tells this program when the pointer moves.
    if (xinputOpcode && pointerEvents == eventsBefore)
        knownPointer = std::pair<int, int>{reply->root_x, reply->root_y};
}

// The server said (or a warp put) the pointer there at the request `sequence`: kept as the place last
// known unless a later request has said otherwise. Under eventsMutex.
void X11Presenter::State::tellPointer(unsigned sequence, int x, int y) {
    if (lastPointer && int(sequence - lastPointerSequence) < 0) return;
    lastPointer = std::pair<int, int>{x, y};
    lastPointerSequence = sequence;
}

// Asks where the pointer is without waiting, for the place as last known alone (flushed by the
// caller). Under eventsMutex.
void X11Presenter::State::followPointer() {
    const auto cookie = xcb_query_pointer(c, screen->root);
    pointerQuestions.push_back({cookie.sequence, pointerEvents, {}, true});
    ++followQuestions;
}

// Asks the server where the pointer is without waiting for it: `answer` runs on the main loop once
// the reply has come (handleEvents).
void X11Presenter::State::askPointer(std::function<void(std::optional<Point>)> answer) {
    if (lost || xcb_connection_has_error(c)) return;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        const auto cookie = xcb_query_pointer(c, screen->root);
        pointerQuestions.push_back({cookie.sequence, pointerEvents, std::move(answer)});
    }
    unansweredPointerQuestions.push_back(platform::clock().now());
    flush();
}

// Asks where the pointer is for an event being posted, without waiting: `answer` runs on the main
// loop once the reply has come (handleEvents). False when the server cannot be asked. Any thread.
bool X11Presenter::State::askPlace(std::function<void(std::optional<Point>)> answer) {
    if (xcb_connection_has_error(c)) return false;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        const auto cookie = xcb_query_pointer(c, screen->root);
        pointerQuestions.push_back({cookie.sequence, pointerEvents, std::move(answer), false, true});
    }
    flush();
    return true;
}

// Takes the replies to the pointer questions that have come (in the order asked, as the server
// answers); true when one did. Under eventsMutex.
bool X11Presenter::State::takePointerReplies() {
    bool any = false;
    while (!pointerQuestions.empty()) {
        auto& question = pointerQuestions.front();
        std::optional<xcb_query_pointer_reply_t> reply;
        if (!replyCame(question.sequence, reply)) break;
        std::optional<std::pair<int, int>> at;
        if (reply && reply->same_screen) at = std::pair<int, int>{reply->root_x, reply->root_y};
        pointerSaid(question.sequence, question.eventsBefore, reply);
        if (question.follows)
            --followQuestions;
        else
            pointerAnswers.push_back({std::move(question.answer), at, question.forPost});
        pointerQuestions.pop_front();
        any = true;
    }
    return any;
}

// The pointer in the desktop's pixels (from the primary monitor's top left), asked of the server
// unless `asKnown` and what it said last still holds.
std::optional<Point> X11Presenter::State::pointerPoint(bool asKnown) {
    if (xcb_connection_has_error(c)) return std::nullopt;
    if (asKnown)
        if (const auto known = pointerAsKnown())
            return Point{double(known->first - primaryX), double(known->second - primaryY)};
    const auto at = pointerNow();
    if (!at) return std::nullopt;
    return Point{double(at->root_x - primaryX), double(at->root_y - primaryY)};
}

// Where the pointer is without asking the server, when it said so last and nothing read since
// (what has arrived so far is read now) may have moved it.
std::optional<std::pair<int, int>> X11Presenter::State::pointerAsKnown() {
    bool queued = false;
    std::optional<std::pair<int, int>> known;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        queued = takeArrived(true);
        known = knownPointer;
    }
    if (queued) source->signal();
    return known;
}

// Where the pointer is as last known, without waiting for the server: as it last said, while nothing
// read since may have moved it, else as it or a warp last put it (nullopt: nothing known yet). The
// server is asked again without waiting (unless a question is on its way already), so that a later
// look finds where the pointer went: another program's warp moves it without a word to this one.
// Any thread.
std::optional<Point> X11Presenter::State::pointerPlace() {
    if (xcb_connection_has_error(c)) return std::nullopt;
    bool queued = false;
    bool asked = false;
    std::optional<std::pair<int, int>> at;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        queued = takeArrived(true);
        at = knownPointer ? knownPointer : lastPointer;
        if (followQuestions == 0) {
            followPointer();
            asked = true;
        }
    }
    if (queued) source->signal();
    if (asked) flush();
    if (!at) return std::nullopt;
    return Point{double(at->first - primaryX), double(at->second - primaryY)};
}

namespace {
// The presenter whose server's pointer is the desktop's (the latest one connected).
const X11Presenter::State* realPointerOwner = nullptr;
}  // namespace

// The desktop's pointer is the server's: where effects start, where the cursor is warped to.
// Called on any thread: only the connection (safe across threads) and the fixed primary monitor's
// place are used.
void X11Presenter::State::offerPointer() {
    State& s = *this;
    desktop::RealPointer pointer;
    pointer.location = [st = &s] { return st->pointerPoint(false); };
    pointer.warp = [st = &s](Point to) {
        if (xcb_connection_has_error(st->c)) return;
        auto pixel = [](double v, int offset) {
            return std::int16_t(std::clamp(std::isnan(v) ? 0.0 : std::round(v) + offset, -30000.0, 30000.0));
        };
        {
            // The server places it, within its screen: asked again next time, and followed at once
            // for the place as last known.
            std::lock_guard<std::mutex> lock(st->eventsMutex);
            st->knownPointer.reset();
            ++st->pointerEvents;
            const std::int16_t x = pixel(to.x, st->primaryX), y = pixel(to.y, st->primaryY);
            const auto warp = xcb_warp_pointer(st->c, XCB_NONE, st->screen->root, 0, 0, 0, 0, x, y);
            st->tellPointer(warp.sequence, std::clamp(int(x), 0, st->screen->width_in_pixels - 1),
                            std::clamp(int(y), 0, st->screen->height_in_pixels - 1));
            st->followPointer();
        }
        st->flush();
    };
    pointer.latest = [st = &s] { return st->pointerPoint(true); };
    pointer.ask = [st = &s](std::function<void(std::optional<Point>)> answer) {
        st->askPointer(std::move(answer));
    };
    pointer.known = [st = &s] { return st->pointerPlace(); };
    pointer.place = [st = &s](std::function<void(std::optional<Point>)> answer) {
        return st->askPlace(std::move(answer));
    };
    desktop::setRealPointer(std::move(pointer));
    realPointerOwner = &s;
    {
        // Known soon after the start, without a wait.
        std::lock_guard<std::mutex> lock(s.eventsMutex);
        followPointer();
    }
}

// The desktop's pointer and pictures are no longer this server's. Waits for a pointer call in
// progress on another thread: the connection goes after this. A picture being taken keeps the
// connection of its own until it is done.
void X11Presenter::State::withdrawPointer() {
    if (realPointerOwner != this) return;
    desktop::setRealPointer(std::nullopt);
    desktop::setDisplayImageSource(nullptr);
    realPointerOwner = nullptr;
}

}  // namespace platform::ui
