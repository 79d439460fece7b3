// The system's secure random source: BCryptGenRandom on Windows, getrandom on Linux.
#include "meet/meet_random.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <errno.h>
#include <sys/random.h>
#endif

namespace meet {

bool secureRandom(void* out, size_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(out);
#ifdef _WIN32
    bool ok = BCryptGenRandom(nullptr, bytes, (ULONG)size, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
    bool ok = true;
    size_t got = 0;
    // getrandom can return fewer bytes than asked or be interrupted, so the loop keeps filling
    // from where it stopped.
    while (got < size) {
        ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // Any error other than EINTR, or a zero-length read, ends the loop as a failure.
        if (n <= 0) {
            ok = false;
            break;
        }
        got += (size_t)n;
    }
#endif
    // Partly filled bytes are wiped, so a failed call never leaves a half secret behind.
    if (!ok) memset(bytes, 0, size);
    return ok;
}

uint32_t secureRandom32() {
    uint32_t value = 0;
    // On failure secureRandom zeroes `value`, so this returns 0.
    secureRandom(&value, sizeof value);
    return value;
}

}  // namespace meet
