/*
 * Sets up the CLI11 parser for the commands and turns its parse errors into UsageError in the
 * program's own words. parse picks the wording by exception type and then by pieces of CLI11's
 * message text, so a change in that text changes which branch is taken.
 */
#include "arguments.h"

#include "usage.h"

#include <string>
#include <vector>

namespace orvistan::cli {

void houseRules(CLI::App& app) {
    app.set_help_flag();
    app.allow_extras(false);
    // CLI11 gives these defaults to an option as it is added, so an option added before this call
    // would not get them.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

void parse(CLI::App& app, Arguments args, std::initializer_list<std::string_view> positionals) {
    std::string wanted;
    for (const auto name : positionals)
        wanted += (wanted.empty() ? "" : " ") + std::string(name);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // ParseError is the base of the other three, so its handler must stand last.
    try {
        app.parse(reversed);
    } catch (const CLI::RequiredError& error) {
        const std::string what = error.what();
        for (const auto name : positionals) {
            if (what.find(std::string(name)) != std::string::npos)
                throw UsageError("missing arguments: expected " + wanted);
        }
        throw UsageError(what);
    } catch (const CLI::ArgumentMismatch& error) {
        // "--icon32: 1 required TEXT missing", "--icon32: At Most 1 required but received 2"
        const std::string what = error.what();
        const std::string option = what.substr(0, what.find(':'));
        if (what.find("missing") != std::string::npos)
            throw UsageError("option " + option + " needs a value");
        if (what.find("received") != std::string::npos)
            throw UsageError("option " + option + " given twice");
        throw UsageError(what);
    } catch (const CLI::ExtrasError& error) {
        const std::string what = error.what();
        if (what.find("--") != std::string::npos || what.find(" -") != std::string::npos) {
            // The first argument that starts with a dash and occurs in CLI11's message is named; a
            // lone "-" is not taken for an option.
            for (const auto arg : args) {
                if (arg.size() > 1 && arg[0] == '-' &&
                    what.find(std::string(arg)) != std::string::npos)
                    throw UsageError("unknown option '" + std::string(arg) + "'");
            }
        }
        throw UsageError("too many arguments: expected " + wanted);
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
}

} // namespace orvistan::cli
