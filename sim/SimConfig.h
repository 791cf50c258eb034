#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A setup statement (see Control) and where it came from, for error messages.
struct SetupLine {
    std::string text;
    std::string origin;
};

// What the command line asks for.
struct SimConfig {
    std::vector<SetupLine> setup; // run in order before the device line is printed
    bool pace = false;
    // A frame that starts sooner than this after the end of the line's last answer is lost.
    std::int64_t turnaroundUs = 0;
    std::uint64_t seed = 1;
    std::string writeIni;
    bool verbose = false;
    bool help = false;
};

// Parses the arguments (argv[0] excluded) and reads a --config file. Throws
// std::runtime_error with a message for the operator.
SimConfig ParseArgs(const std::vector<std::string>& args);

std::string UsageText();
