#pragma once

// A property every input must keep; breaking it stops the fuzzer with the input that did.
inline void require(bool condition) {
    if (!condition)
        __builtin_trap();
}
