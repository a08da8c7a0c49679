/*
 * Lists the checker classes in one constant table, pairing each class's description with a
 * function that makes it. Callers either walk the whole table or look up one entry by its key, and
 * can read the description without making a checker. The order of the entries is part of the
 * contract, because searches stop early on it.
 */
#include "signatures/checkers/FileCheckTable.h"

#include "signatures/checkers/AifFileCheck.h"
#include "signatures/checkers/AmrFileCheck.h"
#include "signatures/checkers/ArwFileCheck.h"
#include "signatures/checkers/AviFileCheck.h"
#include "signatures/checkers/BmpFileCheck.h"
#include "signatures/checkers/Cr2FileCheck.h"
#include "signatures/checkers/CrwFileCheck.h"
#include "signatures/checkers/DcrFileCheck.h"
#include "signatures/checkers/DngFileCheck.h"
#include "signatures/checkers/GifFileCheck.h"
#include "signatures/checkers/JpgFileCheck.h"
#include "signatures/checkers/K25FileCheck.h"
#include "signatures/checkers/KdcFileCheck.h"
#include "signatures/checkers/LeicaFileCheck.h"
#include "signatures/checkers/M4aFileCheck.h"
#include "signatures/checkers/M4bFileCheck.h"
#include "signatures/checkers/M4vFileCheck.h"
#include "signatures/checkers/MidFileCheck.h"
#include "signatures/checkers/MovFileCheck.h"
#include "signatures/checkers/Mp3FileCheck.h"
#include "signatures/checkers/Mp4FileCheck.h"
#include "signatures/checkers/MpgFileCheck.h"
#include "signatures/checkers/MrwFileCheck.h"
#include "signatures/checkers/NefFileCheck.h"
#include "signatures/checkers/OrfFileCheck.h"
#include "signatures/checkers/PefFileCheck.h"
#include "signatures/checkers/PngFileCheck.h"
#include "signatures/checkers/PsdFileCheck.h"
#include "signatures/checkers/RaFileCheck.h"
#include "signatures/checkers/RafFileCheck.h"
#include "signatures/checkers/RawPanasonicFileCheck.h"
#include "signatures/checkers/RmFileCheck.h"
#include "signatures/checkers/Sr2FileCheck.h"
#include "signatures/checkers/ThreeGTwoFileCheck.h"
#include "signatures/checkers/ThreeGpFileCheck.h"
#include "signatures/checkers/ThreefrFileCheck.h"
#include "signatures/checkers/TiffFileCheck.h"
#include "signatures/checkers/WavFileCheck.h"
#include "signatures/checkers/X3fFileCheck.h"

namespace {

// One instance per class gives all constructors the same plain function type, which a constexpr
// table can store. Check needs a public constructor taking the path and the state; the caller owns
// the result.
template <class Check> std::unique_ptr<FileCheck> make(const std::string& path, CarvingState& state) {
    return std::make_unique<Check>(path, state);
}

// Check::kInfo is copied into the entry and must be a constant expression.
template <class Check> constexpr FileCheckEntry entry() {
    return {Check::kInfo, &make<Check>};
}

// A new entry must keep firstByteOfHeader ascending. If Dng (73) stood before Gif (71), a GIF
// candidate would end the search at Dng, as its byte 4 is '7' or '9' and not a box type letter.
// Among entries that could take the same candidate, the earlier one wins.
constexpr FileCheckEntry kTable[] = {
    entry<MpgFileCheck>(),
    entry<MrwFileCheck>(),
    entry<AmrFileCheck>(),
    entry<RaFileCheck>(),
    entry<RmFileCheck>(),
    entry<PsdFileCheck>(),
    entry<BmpFileCheck>(),
    entry<RafFileCheck>(),
    entry<X3fFileCheck>(),
    entry<AifFileCheck>(),
    entry<GifFileCheck>(),
    entry<Mp3FileCheck>(),
    entry<ArwFileCheck>(),
    entry<Sr2FileCheck>(),
    entry<KdcFileCheck>(),
    entry<K25FileCheck>(),
    entry<DcrFileCheck>(),
    entry<PefFileCheck>(),
    entry<DngFileCheck>(),
    entry<Cr2FileCheck>(),
    entry<NefFileCheck>(),
    entry<TiffFileCheck>(),
    entry<OrfFileCheck>(),
    entry<RawPanasonicFileCheck>(),
    entry<LeicaFileCheck>(),
    entry<ThreefrFileCheck>(),
    entry<CrwFileCheck>(),
    entry<MidFileCheck>(),
    entry<AviFileCheck>(),
    entry<WavFileCheck>(),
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

// The table has static storage, so the span and references into it stay valid for the whole run.
std::span<const FileCheckEntry> fileCheckTable() {
    return kTable;
}

const FileCheckEntry* fileCheckEntry(std::string_view parentKey) {
    // Keys are compared whole and the first match wins, so a second entry with the same key would
    // not be found here.
    for (const FileCheckEntry& e : kTable)
        if (e.info.parentKey == parentKey)
            return &e;
    return nullptr;
}
