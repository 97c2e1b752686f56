#pragma once

#include <string>
#include <string_view>

namespace orvistan {

inline constexpr std::string_view applicationTitle = "Orvistan!";

// Message box styles as the desktop numbers them.
inline constexpr int vbCritical = 16;
inline constexpr int vbSystemModalInformation = 4096 + 64;

// What stops a transplant, in the order the tests run; the first failing one is reported.
enum class TransplantMessage { Slot32, Slot16, Paths, Program, Icon };

[[nodiscard]] std::string_view messageText(TransplantMessage message);

// Shows a modal message box and returns once it is dismissed.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void messageBox(const std::string& text, int style, std::string_view title) = 0;
};

} // namespace orvistan
