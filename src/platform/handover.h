// Calls handed from a worker thread to the thread a QObject lives in, through
// Qt's event queue. The queue's lock orders everything the worker did before
// posting before the call; ThreadSanitizer cannot see that lock inside a Qt
// not built with it, so in a build with the sanitizer the hand-over is told
// to it here, and a race in what the call reads is still reported.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VANTREL_ANNOTATE_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_ANNOTATE_HANDOVER 1
#endif
#endif

#ifdef VANTREL_ANNOTATE_HANDOVER
#include <sanitizer/tsan_interface.h>

// The call as Qt keeps it until it runs. Qt moves it into the object it
// queues, the last thing the poster writes there, so each move releases at
// the new address and the receiving thread acquires at that address before
// it reads anything of it: no pointer is read to find the token. A copy
// moved from (a temporary on the poster's stack) drops its token again, so
// no stale order stays attached to that stack address.
template <typename F>
class THandedCall {
public:
    explicit THandedCall(F call) : FCall(std::move(call)) {}
    THandedCall(THandedCall &&other) noexcept : FCall(std::move(other.FCall)) {
        other.FMovedFrom = true;
        __tsan_release(this);
    }
    THandedCall(const THandedCall &) = delete;
    THandedCall &operator=(const THandedCall &) = delete;
    ~THandedCall() {
        if (FMovedFrom)
            __tsan_mutex_destroy(this, 0);
        else  // whichever thread lets Qt's last reference go frees it: after
              // the poster's writes, and after the call's reads if it ran
            __tsan_acquire(this);
    }
    void operator()() {
        __tsan_acquire(this);
        FCall();
        // The poster may hold Qt's last reference and free the call once
        // this returns; Qt's atomic count that orders it is not seen.
        __tsan_release(this);
    }

private:
    F FCall;
    bool FMovedFrom = false;
};
#endif

// Runs `call` on the thread of `receiver`, from its event loop. Qt drops the
// call when the receiver is destroyed first.
template <typename F>
void PostCall(QObject *receiver, F call) {
#ifdef VANTREL_ANNOTATE_HANDOVER
    QMetaObject::invokeMethod(receiver, THandedCall<F>(std::move(call)), Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
#endif
}
