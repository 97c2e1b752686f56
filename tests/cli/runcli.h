/*
 * Runs the command line program through the shell and hands back its exit status and both output
 * streams. runCli quotes each word, redirects the streams into a temporary folder, waits for the
 * end and reads them back.
 */
#pragma once

#include "tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace orvistan::test {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Nothing can be escaped inside single quotes, so a quote closes them, adds \' and reopens them:
// it's becomes 'it'\''s'.
inline std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the real orvistan-cli with its output captured, as a script calling it would.
inline CliRun runCli(const std::vector<std::string>& args) {
    TempDir capture;
    std::string command = quoted(ORVISTAN_CLI);
    for (const auto& arg : args)
        command += " " + quoted(arg);
    command +=
        " >" + quoted((capture / "out").string()) + " 2>" + quoted((capture / "err").string());
    const int raw = std::system(command.c_str());
    // The status is -1 when the shell did not exit normally.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(capture / "out"), slurp(capture / "err")};
}

} // namespace orvistan::test
