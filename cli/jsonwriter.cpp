/*
 * Streams a JSON document piece by piece, keeping only a stack of open objects and arrays and a
 * flag for a key that awaits its value. Whatever is written first passes through beforeValue,
 * which decides on comma, line break and indent, and closing a level breaks the line only if it
 * held something. Strings are escaped and checked as UTF-8, so raw bytes can't break the output.
 * Begin and end calls must be paired by the caller.
 */
#include "jsonwriter.h"

#include <cstdio>

namespace orvistan::cli {

// The final line break is written only when every level was closed, so a document abandoned
// halfway, for instance by an exception, does not get one.
JsonWriter::~JsonWriter() {
    if (m_levels.empty())
        m_out << '\n';
}

namespace {

// Length of the well-formed UTF-8 sequence at text[at], or 0 when the bytes there are not one.
// Section names and resource names are raw bytes from an untrusted file.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    unsigned min = 0;
    // Leads 0xc0 and 0xc1 are left out because they could only encode values below 0x80, which
    // need one byte.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // Subtracting from the size keeps the test free of overflow, as at always lies inside the
    // text.
    if (text.size() - at < length)
        return 0;
    // The shift leaves just the lead's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
    // Bytes e2 82 ac give 2, then 130, then 0x20ac.
    unsigned code = lead & (0x7fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3fu);
    }
    // Rejects overlong forms such as e0 80 80, values past the Unicode range and surrogates.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string JsonWriter::quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else if (byte < 0x80) {
            out += c;
        } else if (const auto length = utf8Length(text, i); length > 0) {
            out.append(text.substr(i, length));
            // The loop adds the last step itself.
            i += length - 1;
        } else {
            // Only this one byte is replaced, and scanning resumes at the next, so a valid
            // character after a broken lead survives.
            out += "\\ufffd"; // a byte that is no character
        }
    }
    return out + "\"";
}

void JsonWriter::newline() {
    m_out << '\n' << std::string(2 * m_levels.size(), ' ');
}

void JsonWriter::beforeValue() {
    // The key has already placed comma and indent, so its value follows on the same line.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty())
        return;
    if (!m_levels.back().empty)
        m_out << ',';
    m_levels.back().empty = false;
    newline();
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    m_out << quoted(name) << ": ";
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    m_out << '{';
    // Pushed after beforeValue, so that the object counts as an element of its parent and not of
    // itself.
    m_levels.push_back({false});
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    m_out << '[';
    m_levels.push_back({true});
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    // Needs an open level. The flag is read before the pop, and the line break comes after it, so
    // the bracket takes the parent's indent; an empty level prints as {} or [].
    const bool empty = m_levels.back().empty;
    m_levels.pop_back();
    if (!empty)
        newline();
    m_out << bracket;
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    return close('}');
}

JsonWriter& JsonWriter::endArray() {
    return close(']');
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    m_out << quoted(text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    m_out << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    beforeValue();
    m_out << number;
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    beforeValue();
    m_out << number;
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    m_out << "null";
    return *this;
}

} // namespace orvistan::cli
