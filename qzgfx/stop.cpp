#include "stop.h"

#include "graphics.h"

#define QZGFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace qzgfx {

namespace {
// Plain pointers, as the error texts: no thread_local with a destructor.
thread_local int32_t (*tlsStopped)(void *) = nullptr;
thread_local void *tlsContext = nullptr;
}  // namespace

bool stopRequested()
{
    return tlsStopped && tlsStopped(tlsContext) != 0;
}

}  // namespace qzgfx

QZGFX_EXPORT void _qz_set_stop(int32_t (*stopped)(void *context), void *context)
{
    qzgfx::tlsStopped = stopped;
    qzgfx::tlsContext = context;
}
