#pragma once

#include <cstdint>
#include <string>

class DMedia;
class Volume;

// Where saving reads a node's data: the scanned device and how extents map onto it.
struct SaveSource {
    DMedia* media = nullptr; // read through its save reader; not owned
    uint32_t bytesPerSector = 512;
    uint64_t hPlusVolStart = 0; // device sector of the volume's start
    // APFS extents count device sectors already; elsewhere they count blocks of the node's
    // sectorsPerBlock from hPlusVolStart + startSectorOffset.
    bool apfs = false;

    // The selected Volume, with the "Content" of the chosen disk or volume dictionary.
    static SaveSource ofVolume(Volume& volume, const std::string& selectedContent);
    static bool isAPFSContent(const std::string& content);
};
