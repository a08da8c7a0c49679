#include "results/SaveSource.h"

#include "core/Volume.h"

SaveSource SaveSource::ofVolume(Volume& volume, const std::string& selectedContent) {
    SaveSource s;
    s.media = &volume;
    s.addressing = ExtentAddressing::of(volume);
    s.addressing.deviceSectors =
        s.addressing.deviceSectors || ExtentAddressing::countsDeviceSectors(selectedContent);
    return s;
}
