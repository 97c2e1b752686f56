#pragma once

#include "commands.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvistan::cli {

// A command's arguments split into positionals, "--name value" / "--name=value" options and
// bare flags. Anything not declared is a UsageError.
class Options {
public:
    Options(Arguments args, std::initializer_list<std::string_view> valued,
            std::initializer_list<std::string_view> flags = {});

    [[nodiscard]] const std::vector<std::string>& positionals() const { return m_positionals; }
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
    [[nodiscard]] bool flag(std::string_view name) const;
    [[nodiscard]] bool help() const { return m_help; }

    // Exactly count positionals, named in the error when they do not match.
    void expectPositionals(std::initializer_list<std::string_view> names) const;

private:
    std::vector<std::string> m_positionals;
    std::map<std::string, std::string, std::less<>> m_values;
    std::set<std::string, std::less<>> m_flags;
    bool m_help = false;
};

} // namespace orvistan::cli
