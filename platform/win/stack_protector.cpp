// The stack cookies of the Windows deliverables (-fstack-protector-strong,
// cmake/compiler_flags.cmake). A protected function copies __stack_chk_guard
// below its return address on entry and calls __stack_chk_fail when the copy
// has changed on return.
//
// Both symbols are defined here, not taken from GCC's libssp: its guard set-up
// imports CryptAcquireContextA, CryptGenRandom and CryptReleaseContext from
// ADVAPI32 and acquires a cryptographic provider (a DLL load) from a
// constructor, which in qd_verify.dll runs under the loader lock; mingw-w64 10's
// own runtime defines neither symbol. The guard comes from RtlGenRandom
// (SystemFunction036), the system's generator, which both files import already
// for libsodium.
#include "platform/platform.h"

#include <ntsecapi.h>
#include <stdint.h>

extern "C" {

uintptr_t __stack_chk_guard;

[[noreturn]] __attribute__((no_stack_protector)) void __stack_chk_fail(void);

}  // extern "C"

namespace {

// Windows' fast fail (int 0x29, the code in RCX) ends the process at once:
// no exception handler, filter or C runtime code of the process runs after a
// stack was found overwritten, and Windows Error Reporting records the code.
[[noreturn]] __attribute__((no_stack_protector)) void fast_fail(unsigned code)
{
    __asm__ volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_trap();
}

// The first constructor, so that the others already run with the secret
// guard. Nothing protected is on the stack yet: the C runtime's start-up calls
// the constructors from its own code, which has no stack cookies. Without a
// secret the cookies would protect nothing, so a failed draw ends the process.
__attribute__((constructor(101), no_stack_protector)) void draw_stack_guard(void)
{
    if (!RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard)) {
        fast_fail(FAST_FAIL_GS_COOKIE_INIT);
    }
}

}  // namespace

void __stack_chk_fail(void)
{
    fast_fail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
}
