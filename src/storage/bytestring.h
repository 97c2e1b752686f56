#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace orvistan {

namespace detail {
// Whole programs of hundreds of megabytes pass through one buffer: map those on huge pages where
// the system offers them, so reading into the buffer is not dominated by page faults.
void* allocateLarge(std::size_t bytes);
void deallocateLarge(void* p, std::size_t bytes) noexcept;
inline constexpr std::size_t largeAllocation = std::size_t{4} << 20;
} // namespace detail

// Leaves new elements uninitialised when the vector grows without a value: a file is read
// straight into its buffer, and zeroing it first would only cost time.
template <typename T> struct ByteAllocator {
    using value_type = T;
    ByteAllocator() = default;
    template <typename U> ByteAllocator(const ByteAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= detail::largeAllocation)
            return static_cast<T*>(detail::allocateLarge(bytes));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= detail::largeAllocation)
            detail::deallocateLarge(p, bytes);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const ByteAllocator<U>&) const noexcept { return true; }
};

// A file's bytes held whole in memory, any value allowed, never converted as text.
using ByteString = std::vector<std::uint8_t, ByteAllocator<std::uint8_t>>;

} // namespace orvistan
