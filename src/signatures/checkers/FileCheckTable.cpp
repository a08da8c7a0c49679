#include "signatures/checkers/FileCheckTable.h"

#include "signatures/checkers/BmpFileCheck.h"
#include "signatures/checkers/GifFileCheck.h"
#include "signatures/checkers/JpgFileCheck.h"
#include "signatures/checkers/M4aFileCheck.h"
#include "signatures/checkers/M4bFileCheck.h"
#include "signatures/checkers/M4vFileCheck.h"
#include "signatures/checkers/MovFileCheck.h"
#include "signatures/checkers/Mp3FileCheck.h"
#include "signatures/checkers/Mp4FileCheck.h"
#include "signatures/checkers/PngFileCheck.h"
#include "signatures/checkers/PsdFileCheck.h"
#include "signatures/checkers/ThreeGTwoFileCheck.h"
#include "signatures/checkers/ThreeGpFileCheck.h"

namespace {

template <class Check> std::unique_ptr<FileCheck> make(const std::string& path, CarvingState& state) {
    return std::make_unique<Check>(path, state);
}

template <class Check> constexpr FileCheckEntry entry() {
    return {Check::kInfo, &make<Check>};
}

// A type whose checker is still to come: listed for its place in the order and its folder.
constexpr FileCheckEntry planned(std::string_view className, std::string_view parentKey, uint32_t firstByte) {
    return {{className, parentKey, firstByte, false}, nullptr};
}

constexpr FileCheckEntry kTable[] = {
    planned("MpgFileCheck", "mpg", 0),
    planned("MrwFileCheck", "mrw", 0),
    planned("AmrFileCheck", "amr", 35),
    planned("RaFileCheck", "ra", 46),
    planned("RmFileCheck", "rm", 46),
    entry<PsdFileCheck>(),
    entry<BmpFileCheck>(),
    planned("RafFileCheck", "raf", 70),
    planned("X3fFileCheck", "x3f", 70),
    planned("AifFileCheck", "aif", 70),
    entry<GifFileCheck>(),
    entry<Mp3FileCheck>(),
    planned("ArwFileCheck", "arw", 73),
    planned("Sr2FileCheck", "sr2", 73),
    planned("KdcFileCheck", "kdc", 73),
    planned("K25FileCheck", "k25", 73),
    planned("DcrFileCheck", "dcr", 73),
    planned("PefFileCheck", "pef", 73),
    planned("DngFileCheck", "dng", 73),
    planned("Cr2FileCheck", "cr2", 73),
    planned("NefFileCheck", "nef", 73),
    planned("TiffFileCheck", "tiff", 73),
    planned("OrfFileCheck", "orf", 73),
    planned("RawPanasonicFileCheck", "raw", 73),
    planned("LeicaFileCheck", "lei", 73),
    planned("ThreefrFileCheck", "3fr", 73),
    planned("CrwFileCheck", "crw", 73),
    planned("MidFileCheck", "mid", 77),
    planned("AviFileCheck", "avi", 82),
    planned("WavFileCheck", "wav", 82),
    entry<PngFileCheck>(),
    entry<JpgFileCheck>(),
    entry<MovFileCheck>(),
    entry<Mp4FileCheck>(),
    entry<M4aFileCheck>(),
    entry<M4bFileCheck>(),
    entry<M4vFileCheck>(),
    entry<ThreeGpFileCheck>(),
    entry<ThreeGTwoFileCheck>(),
};

} // namespace

std::span<const FileCheckEntry> fileCheckTable() {
    return kTable;
}

const FileCheckEntry* fileCheckEntry(std::string_view parentKey) {
    for (const FileCheckEntry& e : kTable)
        if (e.info.parentKey == parentKey)
            return &e;
    return nullptr;
}
