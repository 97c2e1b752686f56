#include "appendedtext.h"
#include "commands.h"
#include "grow/grownreport.h"
#include "programfile.h"
#include "storage/inputfile.h"
#include "text/numbertext.h"
#include "usage.h"

#include <cstdio>
#include <iostream>

namespace orvistan::cli {

void printGrown(const grow::GrownReport& report, const std::string& originalPath,
                const std::string& resultPath) {
    std::cout << "Original: " << printable(originalPath) << " (" << report.originalLength
              << " bytes)\n"
              << "Result:   " << printable(resultPath) << " (" << report.resultLength
              << " bytes)\n\n";
    std::cout << "The result is the original grown by " << text::bytesText(report.growth()) << ": ";
    if (report.placement == grow::Placement::InPlace)
        std::cout << "resource section " << printable(report.section) << " grew in place from "
                  << text::bytesText(report.oldRawSize) << " to "
                  << text::bytesText(report.newRawSize) << ".\n";
    else
        std::cout << "a new section " << printable(report.section) << " of "
                  << text::bytesText(report.newRawSize) << " was added for the resources.\n";
    std::cout << "Sections compared byte for byte at their place: " << report.sectionsCompared
              << '\n';
    if (report.appended.empty()) {
        std::cout << "Data after the sections: none\n";
    } else {
        std::cout << "Data after the sections, moved by " << text::bytesText(report.tailShift)
                  << ":\n";
        for (const auto& part : report.appended)
            std::cout << "  " << printable(partText(part)) << ", " << text::bytesText(part.length)
                      << " at " << text::hexText(part.offset) << " -> "
                      << text::hexText(part.offset + report.tailShift) << '\n';
    }
    std::cout << "Symbol table: "
              << (report.symbolTable ? "compared at its pointer" : "none in the original") << '\n';
    std::cout << "Resources: " << report.resourcesCompared << " kept byte for byte; group \""
              << printable(report.group) << "\" " << (report.groupCreated ? "made" : "repainted")
              << " with " << report.newImages << " new images";
    if (report.droppedImages > 0)
        std::cout << ", " << report.droppedImages
                  << (report.droppedImages == 1 ? " old image" : " old images")
                  << " no longer listed";
    std::cout << '\n';
    if (report.installerPasses)
        std::cout << "NSIS installer integrity check: "
                  << (*report.installerPasses ? "passes"
                                              : "FAILS: the installer will refuse to start")
                  << '\n';
    std::cout << "Checksum: "
              << (!report.checksumSet    ? std::string("not set in the original")
                  : report.checksumValid ? std::string("valid")
                                         : std::string("NOT valid"))
              << '\n';
    if (report.signatureMoved)
        std::cout << "Signature: the certificate moved with the growth; the signature no longer "
                     "matches: sign the result again.\n";
    for (const auto& fault : report.faults)
        std::cout << "FAULT: " << printable(fault) << '\n';
    std::cout << '\n'
              << (report.ok() ? "OK: only the repainted group and its images changed; the rest "
                                "is the original's bytes, moved by the growth where it follows it."
                              : "FAILED: the grown result differs from the original beyond the "
                                "repainted group.")
              << '\n';
}

} // namespace orvistan::cli
