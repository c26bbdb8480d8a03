// The project's own tools: -h or --help among the arguments asks for the
// usage, printed on standard output with exit status 0, rather than being
// taken for a file or directory name.
#pragma once

#include <cstdio>
#include <cstring>

namespace testsupport {

// True, with `usage` printed, when the arguments ask for help.
inline bool answered_help(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s\n", usage);
            return true;
        }
    }
    return false;
}

}  // namespace testsupport
