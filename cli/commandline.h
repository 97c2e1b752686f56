#pragma once

#include "commands.h"
#include "usage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvistan::cli {

// A command's options as CLI11 parses them, with the wording every command has always used for
// what goes wrong: a UsageError saying "unknown option '--x'", "option --x needs a value",
// "option --x given twice", "missing arguments: expected A B" or "too many arguments: ...".
// Every command prints its own help text, so CLI11's is switched off. Every command takes
// -q/--quiet.
class CommandLine {
public:
    CommandLine() {
        m_app.set_help_flag();
        m_app.add_flag("-h,--help", m_help);
        m_app.add_flag("-q,--quiet", m_quiet);
        m_app.add_option("arguments", m_positionals);
        m_app.allow_extras();
        // A path such as /tmp/app.exe is a path on every system, never a /option.
        m_app.allow_windows_style_options(false);
    }

    [[nodiscard]] CLI::App& app() { return m_app; }

    void parse(Arguments args) {
        std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them so
        try {
            m_app.parse(reversed);
        } catch (const CLI::ArgumentMismatch& error) {
            for (const CLI::Option* option : m_app.get_options())
                if (option->nonpositional() && option->count() > 1)
                    throw UsageError("option " + option->get_name() + " given twice");
            const std::string what = error.what();
            throw UsageError("option " + what.substr(0, what.find(':')) + " needs a value");
        } catch (const CLI::ParseError& error) {
            throw UsageError(error.what());
        }
        // An option given without its value takes the next word, and when that word is another
        // option, that option is silently lost ("--group --dry-run" would write).
        for (const CLI::Option* option : m_app.get_options()) {
            if (!option->nonpositional() || option->get_type_size_max() == 0)
                continue;
            for (const auto& value : option->results())
                if (value.starts_with('-') && m_app.get_option_no_throw(value) != nullptr)
                    throw UsageError("option " + option->get_name() + " needs a value");
        }
        for (const auto& extra : m_app.remaining())
            if (extra != "--")
                throw UsageError("unknown option '" + extra + "'");
        if (m_quiet && !m_help) {
            const CLI::Option* json = m_app.get_option_no_throw("--json");
            beQuiet(json != nullptr && json->count() > 0);
        }
    }

    [[nodiscard]] bool help() const { return m_help; }
    [[nodiscard]] const std::vector<std::string>& positionals() const { return m_positionals; }

    // Exactly these positionals, named in the error when they do not match.
    void expectPositionals(std::initializer_list<std::string_view> names) const {
        if (m_positionals.size() == names.size())
            return;
        std::string wanted;
        for (const auto name : names)
            wanted += (wanted.empty() ? "" : " ") + std::string(name);
        if (m_positionals.size() < names.size())
            throw UsageError("missing arguments: expected " + wanted);
        throw UsageError("too many arguments: expected " + wanted);
    }

private:
    CLI::App m_app;
    bool m_help = false;
    bool m_quiet = false;
    std::vector<std::string> m_positionals;
};

} // namespace orvistan::cli
