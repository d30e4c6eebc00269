// Writes the shipped default software list: reads the list of the source tree
// and saves it through the list writer, so that the shipped file is what the
// writer makes (stored password values carry the build's scrambler).
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/core/SoftManagerFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source list> <shipped list>\n", argv[0]);
        return 2;
    }
    std::vector<vostry::TSoftInfo> list;
    vostry::CSoftManagerFile source(argv[1]);
    if (!source.LoadList(list)) {
        std::fprintf(stderr, "%s\n", source.LastError().c_str());
        return 1;
    }
    vostry::CSoftManagerFile shipped(argv[2]);
    if (!shipped.SaveList(list)) {
        std::fprintf(stderr, "%s\n", shipped.LastError().c_str());
        return 1;
    }
    return 0;
}
