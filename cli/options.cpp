/*
 * Sorts a command's arguments in one pass, in the constructor, into positionals, valued options,
 * flags and a help mark, which the other methods only read. A bad option throws at once, but the
 * number of positionals is checked only when the caller asks for it, so a command can look at
 * help() before it calls expectPositionals.
 */
#include "options.h"

#include "usage.h"

#include <algorithm>

namespace orvistan::cli {

Options::Options(Arguments args, std::initializer_list<std::string_view> valued,
                 std::initializer_list<std::string_view> flags) {
    auto declared = [](std::initializer_list<std::string_view> names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    bool onlyPositionals = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone dash and an empty argument are shorter than two characters and so count as
        // positionals.
        if (onlyPositionals || arg.size() < 2 || arg[0] != '-') {
            m_positionals.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositionals = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            m_help = true;
            continue;
        }
        // Only the first equals sign splits: --png=3 gives the name --png and the value 3. Without
        // one, find returns npos and substr keeps the whole argument.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (declared(valued, name)) {
            if (m_values.contains(name))
                throw UsageError("option " + std::string(name) + " given twice");
            if (equals != std::string_view::npos) {
                m_values.emplace(name, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                // The next argument is taken as it stands, even if it begins with a dash, and the
                // increment keeps the loop from reading it again.
                m_values.emplace(name, args[++i]);
            } else {
                throw UsageError("option " + std::string(name) + " needs a value");
            }
        } else if (declared(flags, name) && equals == std::string_view::npos) {
            // A repeated flag changes nothing; a flag written with =value fails the test above and
            // is reported as unknown.
            m_flags.emplace(name);
        } else {
            throw UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
}

std::optional<std::string> Options::value(std::string_view name) const {
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool Options::flag(std::string_view name) const {
    return m_flags.contains(name);
}

void Options::expectPositionals(std::initializer_list<std::string_view> names) const {
    if (m_positionals.size() == names.size())
        return;
    std::string wanted;
    for (const auto name : names)
        wanted += (wanted.empty() ? "" : " ") + std::string(name);
    if (m_positionals.size() < names.size())
        throw UsageError("missing arguments: expected " + wanted);
    throw UsageError("too many arguments: expected " + wanted);
}

} // namespace orvistan::cli
