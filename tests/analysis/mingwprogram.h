#pragma once

#include "runcli.h"
#include "tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvistan::test {

// Whether the mingw-w64 cross tools that the build found are there to make real programs.
inline bool haveMingw() {
    return std::string(ORVISTAN_MINGW_GCC).size() > 0 &&
           std::string(ORVISTAN_MINGW_WINDRES).size() > 0;
}

// Compiles a small Windows program in dir from a resource script whose files lie in dir, the
// way a project of a user's would be built; empty path when a tool fails.
inline std::filesystem::path buildMingwProgram(const TempDir& dir, const std::string& name,
                                               const std::string& resourceScript,
                                               const std::string& linkFlags = "") {
    {
        std::ofstream source(dir / (name + ".c"));
        source << "#include <windows.h>\n"
                  "int WINAPI WinMain(HINSTANCE i, HINSTANCE p, LPSTR c, int s)\n"
                  "{ (void)i; (void)p; (void)c; (void)s;\n"
                  "  return MessageBoxA(0, \"Orvistan test\", \"Test\", MB_OK); }\n";
        std::ofstream script(dir / (name + ".rc"));
        script << resourceScript;
    }
    const auto in = [&](const std::string& file) { return quoted((dir / file).string()); };
    const std::string windres = quoted(ORVISTAN_MINGW_WINDRES) + " -I " + quoted(dir.path()) +
                                " -O coff -o " + in(name + ".res") + " " + in(name + ".rc");
    const std::string gcc = quoted(ORVISTAN_MINGW_GCC) + " -O1 -s -mwindows -o " +
                            in(name + ".exe") + " " + in(name + ".c") + " " + in(name + ".res") +
                            " " + linkFlags;
    if (std::system((windres + " 2>&1").c_str()) != 0 || std::system((gcc + " 2>&1").c_str()) != 0)
        return {};
    return dir / (name + ".exe");
}

} // namespace orvistan::test
