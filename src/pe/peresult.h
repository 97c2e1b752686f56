#pragma once

#include <utility>
#include <variant>

namespace orvistan::pe {

// Why a program's structures could not be read. Each case is a different kind of damage, so a
// later check (scan, verify) can say what is wrong.
enum class PeError {
    NotPe,               // no "MZ" and "PE\0\0" signatures, or an unknown optional-header magic
    Truncated,           // a header or table runs past the end of the file
    BadHeaders,          // header fields that contradict each other
    ResourceOutsideFile, // a resource directory or name lies outside every section's file bytes
    ResourceLoop,        // a resource directory is reached twice
    ResourceTooDeep,     // a resource tree with more than type, name and language levels
    ResourceMalformed,   // a data entry where a directory belongs, or the reverse at the top
    ResourceTooLarge,    // more resource entries than any real program holds
};

// A value or the reason there is none.
template <class T> class [[nodiscard]] PeResult {
public:
    PeResult(T value) : m_state(std::move(value)) {}
    PeResult(PeError error) : m_state(error) {}

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] PeError error() const { return std::get<PeError>(m_state); }
    [[nodiscard]] const T& value() const& { return std::get<T>(m_state); }
    [[nodiscard]] T&& value() && { return std::get<T>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, PeError> m_state;
};

// A short English phrase for the error, for command-line reports.
[[nodiscard]] const char* describe(PeError error);

} // namespace orvistan::pe
