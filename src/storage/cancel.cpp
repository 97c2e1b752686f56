#include "storage/cancel.h"

namespace orvistan::storage {
namespace {

// Worker threads of a search take no scope of their own, so the watched cancellation is the
// process's, not the thread's.
std::atomic<Cancellation*> watched{nullptr};

} // namespace

CancelScope::CancelScope(Cancellation& watch) : m_previous(watched.exchange(&watch)) {}

CancelScope::~CancelScope() {
    watched.store(m_previous);
}

void checkCancelled(std::uint64_t bytes) {
    Cancellation* current = watched.load();
    if (current == nullptr)
        return;
    if (current->stops())
        throw Cancelled();
    current->addBytes(bytes);
}

void noteLanded() {
    if (Cancellation* current = watched.load())
        current->landed();
}

} // namespace orvistan::storage
