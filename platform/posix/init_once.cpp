// InitOnceExecuteOnce, synchronous form. The object's pointer field holds the
// state in its two low bits (0 not done, 1 running, 2 done) and, once done,
// the callback's context above them, as on Windows (a context therefore has
// its two low bits clear). One process-wide mutex and condition variable
// serve every object: callers only meet there while an object is not done,
// and a done object is read with one acquiring load.
#include <pthread.h>
#include <stdint.h>

#include "platform/posix/internal.h"

namespace {

const uintptr_t NOT_DONE = 0, RUNNING = 1, DONE = 2, STATE_BITS = 3;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;

uintptr_t load(PINIT_ONCE once)
{
    return (uintptr_t)__atomic_load_n(&once->Ptr, __ATOMIC_ACQUIRE);
}

void store(PINIT_ONCE once, uintptr_t value)
{
    __atomic_store_n(&once->Ptr, (PVOID)value, __ATOMIC_RELEASE);
}

BOOL done(uintptr_t value, LPVOID* context)
{
    if (context != nullptr)
        *context = (LPVOID)(value & ~STATE_BITS);
    return TRUE;
}

} // namespace

BOOL InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN fn, PVOID parameter, LPVOID* context)
{
    if (once == nullptr || fn == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    uintptr_t value = load(once);
    if ((value & STATE_BITS) == DONE)
        return done(value, context);

    pthread_mutex_lock(&g_lock);
    for (;;) {
        value = load(once);
        if ((value & STATE_BITS) == DONE) {
            pthread_mutex_unlock(&g_lock);
            return done(value, context);
        }
        if ((value & STATE_BITS) == NOT_DONE)
            break;
        pthread_cond_wait(&g_changed, &g_lock);
    }
    store(once, RUNNING);
    pthread_mutex_unlock(&g_lock);

    // As on Windows the callback gets the caller's context pointer, null
    // included, and what it leaves there is kept with the object.
    PVOID produced = nullptr;
    if (context != nullptr)
        *context = nullptr;
    BOOL ok = fn(once, parameter, context);
    if (ok && context != nullptr)
        produced = *context;

    pthread_mutex_lock(&g_lock);
    // A failed run leaves the object as it found it, so that a waiting or
    // later caller runs the callback again.
    value = ok ? (((uintptr_t)produced & ~STATE_BITS) | DONE) : NOT_DONE;
    store(once, value);
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
    if (!ok)
        return FALSE;
    return done(value, context);
}
