#include "decode/sandbox.h"

#include <windows.h>

// On Windows the bounds are the job the command put this process in before it ran: its memory,
// its processor time, no second process, no desktop. What is left to give up here is the error
// boxes a library's failure could raise, which would stall the process until its deadline.
namespace orvistan::decode {

bool enterSandbox() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    return true;
}

} // namespace orvistan::decode
