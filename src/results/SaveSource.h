#pragma once

#include <string>

#include "results/ExtentReader.h"

class DMedia;
class Volume;

// Where saving reads a node's data: the scanned device and how extents map onto it.
struct SaveSource {
    DMedia* media = nullptr; // read through its save reader; not owned
    ExtentAddressing addressing;

    // The selected Volume, with the "Content" of the chosen disk or volume dictionary.
    static SaveSource ofVolume(Volume& volume, const std::string& selectedContent);
};
