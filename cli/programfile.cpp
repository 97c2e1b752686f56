#include "programfile.h"

#include "transplant/picturekind.h"
#include "usage.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace orvistan::cli {

std::optional<std::string> unreadableText(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A path that cannot be looked at (a folder on the way that may not be searched, a loop of
    // symbolic links) says why, rather than passing for a missing file.
    if (status.type() == std::filesystem::file_type::not_found)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    else if (!error && status.type() == std::filesystem::file_type::directory)
        error = std::make_error_code(std::errc::is_a_directory);
    if (!error)
        return std::nullopt;
    return fileFailureText(FileError(FileError::Operation::Read, path, error));
}

bool readable(const std::string& path) {
    const auto why = unreadableText(path);
    if (why)
        complain(*why);
    return !why;
}

std::optional<storage::InputFile> openProgram(const std::string& path) {
    if (!readable(path))
        return std::nullopt;
    // The file can vanish between the check above and this call, so a FileError still has to be
    // turned into a message here.
    try {
        return storage::InputFile::open(path);
    } catch (const FileError& error) {
        complain(fileFailureText(error));
        return std::nullopt;
    }
}

bool sameFile(const std::string& one, const std::string& other) {
    std::error_code error;
    // A result that does not exist yet compares as different from an existing input, whether
    // equivalent reports an error or just false.
    return std::filesystem::equivalent(one, other, error) && !error;
}

void refuseResultOverInput(const std::string& result, const std::vector<std::string>& inputs) {
    for (const auto& input : inputs)
        if (sameFile(result, input))
            throw UsageError("the result " + printable(result) + " is also given as an input (" +
                             printable(input) + "); writing it would destroy that input");
    std::error_code error;
    if (std::filesystem::is_regular_file(result, error) && transplant::pictureKindOfFile(result))
        throw UsageError("the result " + printable(result) +
                         " holds a picture, which writing the program there would destroy; "
                         "RESULT comes after ORIGINAL");
}

std::string unwritableResultText(const std::string& result, const std::string& reason) {
    return "the result " + printable(result) + " could not be written: " + printable(reason);
}

std::string fileFailureText(const FileError& error) {
    const bool writing = error.operation() == FileError::Operation::Write;
    return std::string(writing ? "cannot write " : "cannot read ") +
           printable(error.path().string()) + ": " + error.code().message();
}

namespace {

// The length of the UTF-8 sequence at text[at] and its code point; 0 when it is not one (a
// stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8Sequence(std::string_view text, std::size_t at, char32_t& code) {
    // Nothing here checks the end of the text: at must lie inside it, and later bytes may be read
    // only after the length test below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, code = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > text.size() - at)
        return 0;
    // For the bytes e2 82 ac the lead leaves code 2, then 2 * 64 + 2 = 0x82, then 0x82 * 64 + 0x2c
    // = 0x20ac, the euro sign.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    // The minimum rejects overlong forms: c0 80 decodes to 0, below the 0x80 that a two-byte
    // sequence must reach.
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code < 0xe000))
        return 0;
    return length;
}

// Covers the C0 and C1 controls, DEL, and Unicode characters that steer text direction.
bool unsafe(char32_t code) {
    return code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) ||
           (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0x200e || code == 0x200f || code == 0x061c;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8Sequence(text, at, code);
        if (length == 0) {
            // Only one byte is consumed, so a valid character right after the bad byte is still
            // recognised.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        if (code == '\\') {
            out += "\\\\";
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code < 0x80 && unsafe(code)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
            out += escape;
        } else if (unsafe(code)) {
            std::snprintf(escape, sizeof escape, "\\u{%04x}", static_cast<unsigned>(code));
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string offsetText(std::size_t offset) {
    // Room for a 64-bit offset: 18 characters of hex, up to 20 decimal digits, the space, two
    // parentheses and the final zero make 42.
    char text[48];
    std::snprintf(text, sizeof text, "0x%08zx (%zu)", offset, offset);
    return text;
}

} // namespace orvistan::cli
