#include "usage.h"

#include "commands.h"

#include <iostream>
#include <streambuf>
#include <vector>

namespace orvistan::cli {
namespace {

class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

struct Quiet {
    bool on = false;
    std::vector<std::string> heldBack;
    Discard discard;
    std::streambuf* standardOutput = nullptr;
};

Quiet& quiet() {
    static Quiet state;
    return state;
}

} // namespace

void complain(const std::string& line) {
    if (quiet().on) {
        quiet().heldBack.push_back(line);
        return;
    }
    std::cerr << "orvistan-cli: " << line << '\n';
}

void beQuiet(bool keepStandardOutput) {
    Quiet& state = quiet();
    state.on = true;
    if (!keepStandardOutput && state.standardOutput == nullptr)
        state.standardOutput = std::cout.rdbuf(&state.discard);
}

void endQuiet(int status) {
    Quiet& state = quiet();
    if (!state.on)
        return;
    state.on = false;
    if (state.standardOutput != nullptr) {
        std::cout.rdbuf(state.standardOutput);
        state.standardOutput = nullptr;
    }
    if (status != exitSuccess)
        for (const auto& line : state.heldBack)
            complain(line);
    state.heldBack.clear();
}

} // namespace orvistan::cli
