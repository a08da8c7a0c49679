// Builds the shipped signature files from the readable tables of resources/signatures:
//   vemlo-sigtables --out Sig_FR.dat [--out Sig_FR_backup.dat ...] table.txt [table.txt ...]
// The tables are read in order into one tree, which every --out file receives.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "signatures/SignatureFile.h"
#include "signatures/SignatureTable.h"

int main(int argc, char** argv) {
    std::vector<std::string> outs, tables;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            outs.push_back(argv[++i]);
        else
            tables.push_back(a);
    }
    if (outs.empty() || tables.empty()) {
        std::fprintf(stderr, "usage: %s --out FILE [--out FILE...] TABLE...\n", argv[0]);
        return 2;
    }
    SigNode::List categories;
    for (const std::string& t : tables) {
        std::ifstream in(t, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !parseSignatureTable(text.str(), categories, error)) {
            std::fprintf(stderr, "%s: %s\n", t.c_str(), in ? error.c_str() : "cannot be read");
            return 1;
        }
    }
    for (const std::string& o : outs) {
        std::error_code ec;
        std::filesystem::remove(o, ec);
        if (!saveSignatureFile(o, categories)) {
            std::fprintf(stderr, "%s: cannot be written\n", o.c_str());
            return 1;
        }
    }
    return 0;
}
