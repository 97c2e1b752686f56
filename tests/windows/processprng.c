/* A stand-in for Windows' bcryptprimitives.dll, which wine 8.0 lacks, put in the tests' wine
   prefix only: libvips-42.dll takes its random numbers from ProcessPrng. Never shipped. */
#include <windows.h>

#include <bcrypt.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
    while (length > 0) {
        const ULONG part = length > 0x10000000 ? 0x10000000 : (ULONG)length;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return FALSE;
        data += part;
        length -= part;
    }
    return TRUE;
}
