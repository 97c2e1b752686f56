#include "storage/fileerror.h"

namespace orvistan {
namespace {

enum class StorageReason { NotRegular = 1, UntrustedLink, CutShort };

// Reasons of this program's own, worded like the system's so they read the same in a message.
class StorageCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "orvistan-storage"; }
    [[nodiscard]] std::string message(int value) const override {
        switch (static_cast<StorageReason>(value)) {
        case StorageReason::NotRegular:
            return "Not a regular file";
        case StorageReason::UntrustedLink:
            return "Link in a sticky shared folder belongs to another user";
        case StorageReason::CutShort:
            return "File was cut short while it was read";
        }
        return "Unknown storage failure";
    }
};

const std::error_category& storageCategory() {
    static const StorageCategory category;
    return category;
}

std::error_code make(StorageReason reason) {
    return {static_cast<int>(reason), storageCategory()};
}

std::string describe(FileError::Operation operation, const std::filesystem::path& path,
                     const std::error_code& reason) {
    const char* verb = operation == FileError::Operation::Read ? "read" : "write";
    std::string why = reason.message();
    if (!why.empty() && why.back() == '.')
        why.pop_back();
    return std::string("Cannot ") + verb + " file " + path.string() + ":\n" + why + ".";
}

} // namespace

std::error_code FileError::notRegular() {
    // Reading a FIFO could wait for ever, a device never ends, and replacing one with a program
    // would turn /dev/null into that program.
    return make(StorageReason::NotRegular);
}

std::error_code FileError::untrustedLink() {
    return make(StorageReason::UntrustedLink);
}

std::error_code FileError::cutShort() {
    return make(StorageReason::CutShort);
}

FileError::FileError(Operation operation, std::filesystem::path path, std::error_code reason)
    : std::system_error(reason), m_operation(operation), m_path(std::move(path)),
      m_text(describe(operation, m_path, reason)) {}

} // namespace orvistan
