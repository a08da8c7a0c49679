#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/SectorNumbering.h"
#include "signatures/MpfImageScans.h"
#include "signatures/PsdSections.h"
#include "signatures/RecentSectors.h"
#include "signatures/RiffChunks.h"
#include "signatures/WalkRecord.h"
#include "signatures/validators/CompoundFileFat.h"
#include "signatures/validators/SectorCrcs.h"
#include "signatures/validators/ValidatorScanState.h"
#include "signatures/validators/ZipEndRecords.h"

class BlockBytes;
class DMedia;
class Sig;

// What the validators need of the volume they run on; a Volume fills one for a pass.
struct ValidatorVolume {
    DMedia* media = nullptr; // sectors are read through its scan reader
    SectorNumbering numbering;
    uint64_t volumeSectors = 0;          // V, in data blocks (SectorNumbering::dataBlocksOfVolume)
    std::function<bool()> stopRequested; // the Volume's stop flag; none means never
    ValidatorScanState* scan = nullptr;  // the scan's shared lists; none gives the validator its own
};

// The validators of signature search: given a header match at data block `block`, each
// confirms the file by its structure and writes its length and skip advice into the Sig.
// Every read is of whole sectors into zero-filled buffers; a failed read leaves zeros.
class SigValidator {
public:
    explicit SigValidator(ValidatorVolume volume);

    // Runs the validator that sig's type code selects; codes without one accept at once.
    // wHeaderForMP3 is the candidate's first two bytes, big-endian; bMP3SkippedOnce (may be
    // null) is set when the MP3 validator ran.
    bool runCheckForSig(Sig& sig, uint16_t wHeaderForMP3, bool* bMP3SkippedOnce, uint64_t block);

    // Pictures.
    bool checkBMPFileAtBlock(uint64_t block, Sig& sig);
    bool checkJPGFileAtBlock(uint64_t block, Sig& sig);
    // How far a JPEG's scan data reach, in sectors past the one they start in, judged from its
    // size in pixels: 1.5 bytes a pixel as the estimate, and its end marker searched as far as
    // three quarters of that and 63 sectors more.
    struct JpegScanReach {
        uint64_t estimate;
        uint64_t window;
    };
    static JpegScanReach jpegScanReach(uint64_t width, uint64_t height, uint32_t bytesPerSector);
    bool checkGIFFileAtBlock(uint64_t block, Sig& sig);
    bool checkPNGFileAtBlock(uint64_t block, Sig& sig);
    bool checkICNS_FileAtBlock(uint64_t block, Sig& sig);
    bool checkMRWFileAtBlock(uint64_t block, Sig& sig);
    bool checkPSDFileAtBlock(uint64_t block, Sig& sig);
    bool checkX3FFileAtBlock(uint64_t block, Sig& sig);
    bool checkCRWFileAtBlock(uint64_t block, Sig& sig);

    struct SPNG_Chunk {
        uint8_t flag = 0;
        uint32_t length = 0;
        uint32_t type = 0;
        uint32_t position = 0;
        uint32_t totalSize = 0;
    };
    static bool checkPNG_Chunk(const SPNG_Chunk& chunk);
    // A chunk type: four ASCII letters (registered, private and newer ones alike).
    static bool isPngChunkType(uint32_t type);

    // TIFF and the camera RAWs built on it.
    bool checkTIFF_FileAtBlock(uint64_t block, Sig& sig);
    bool checkCR2FileAtBlock(uint64_t block, Sig& sig);
    bool checkNEF_FileAtBlock(uint64_t block, Sig& sig);
    bool checkSONY_RAWFileAtBlock(uint64_t block, Sig& sig);
    bool checkORF_FileAtBlock(uint64_t block, Sig& sig);
    // Panasonic's RAW ("IIU"), found by the photo rows' "raw" extension.
    bool checkPanasonicRAWFileAtBlock(uint64_t block, Sig& sig);

    // Audio.
    bool checkMP3FileAtBlock(uint64_t block, Sig& sig);
    bool checkWAVFileAtBlock(uint64_t block, Sig& sig);
    bool checkMIDIFileAtBlock(uint64_t block, Sig& sig);
    bool checkAIFF_FileAtBlock(uint64_t block, Sig& sig);
    // The numBits bits of header whose most significant one is bit startBit (31 is the first).
    static uint32_t mp3BitCheck(uint32_t header, uint32_t startBit, uint32_t numBits);
    // An ID3v2 synchsafe integer: seven bits of each byte, first byte most significant.
    static uint32_t mp3BitShredder(uint32_t value);
    // version is the divisor of the MPEG version: 1 (MPEG-1), 2 (MPEG-2), 4 (MPEG-2.5).
    static uint32_t getMP3SampleRateFreqForVersion(uint32_t version, uint32_t samplingRate);
    static uint32_t getMP3BitRateIndexValueForVersion(uint32_t version, uint32_t layer,
                                                      uint32_t bitrateIndex);

    // Video.
    bool checkMOVFileAtBlock(uint64_t block, Sig& sig);
    bool checkMP4FileAtBlock(uint64_t block, Sig& sig);
    bool check3GPP_FileAtBlock(uint64_t block, Sig& sig);
    bool check3GPP2_FileAtBlock(uint64_t block, Sig& sig);
    bool checkAVIFileAtBlock(uint64_t block, Sig& sig);
    bool checkMPGFileAtBlock(uint64_t block, Sig& sig);
    bool checkMTSFileAtBlock(uint64_t block, Sig& sig);
    static bool checkMP4AtomName(uint32_t type);
    static bool checkMOVAtomName(uint32_t type) { return checkMP4AtomName(type); }

    // Documents and archives.
    bool checkZIP_FileAtBlock(uint64_t block, Sig& sig);
    bool checkRAR_FileAtBlock(uint64_t block, Sig& sig);
    bool checkPDF_FileAtBlock(uint64_t block, Sig& sig);
    bool checkRTF_FileAtBlock(uint64_t block, Sig& sig);
    bool checkMSOFileAtBlock(uint64_t block, Sig& sig);
    bool checkInddAndOtherSuchFileAtBlock(uint64_t block, Sig& sig);

    // Office 2011 data records, one per record kind.
    bool checkOlk14CategoryFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14ContactFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14DBHeaderFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14FoldFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14FolderFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14MailAccountFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14MsgSourceFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14MessageFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14PrefFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14RecentFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14RuleFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14SearchFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14ScheduleFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14SignatureFileAtBlock(uint64_t block, Sig& sig);
    bool checkOlk14UIDFileAtBlock(uint64_t block, Sig& sig);

    // Shared by the validators.
    uint32_t sectorSize() const { return v_.numbering.bytesPerSector; }
    bool stopRequested() const { return v_.stopRequested && v_.stopRequested(); }
    ValidatorScanState& scanState() { return *scan_; }
    // The device sector of data block `block` (what the done lists hold).
    uint64_t absoluteSector(uint64_t block) const { return v_.numbering.deviceSectorOfDataBlock(block); }
    // count sectors from data block `block`, zero-filled where the read finds nothing.
    std::vector<uint8_t> readBlocks(uint64_t block, uint32_t count) const;
    // The bytes of data block `block` that the caller has read already (one sector): a
    // one-sector read of that block is served from them until released.
    void holdSector(uint64_t block, std::span<const uint8_t> bytes) {
        heldBlock_ = block;
        held_ = bytes;
    }
    void releaseSector() { held_ = {}; }
    // The reported size of a file of `sectors` sectors at block: cut to end one sector
    // before the volume's end when it would reach it.
    uint64_t clampToVolume(uint64_t block, uint64_t sectors) const;
    // Bytes from block's first byte to the end of the volume, or of the device where that
    // comes first; none when neither is known.
    std::optional<uint64_t> bytesToEnd(uint64_t block) const;
    // How far (bytes from the file's first byte) a structure walk may read: to the volume's or
    // the device's end.
    uint64_t volumeLimit(uint64_t block) const;
    // The same, and no further than the signature's size budget when it has one: for walks
    // that can creep through space that is not the file's.
    uint64_t walkLimit(uint64_t block, const Sig& sig) const;

    // Search for an end marker in 64-sector chunks that advance 63 sectors, from sector
    // `start` (byte firstOffset) while the chunk lies below windowEnd; the volume's last chunk is
    // shorter, to its last sector, and a hit there may end the chunk. judge looks at a marker
    // found at byte `at` of a chunk that starts at data block `chunkBlock` (inFile: its offset
    // from block's first byte): pass it, take it as the end, or stop the search there. Gives the
    // size in bytes from block to the byte after the marker taken; none when none was taken.
    // goesOnAt, when given, learns where a search that met no verdict but pass ended: the data
    // block of the chunk it would read next, UINT64_MAX once it read the volume to its end; it
    // is left as it was when the stop flag ended the search.
    struct MarkerHit {
        std::span<const uint8_t> chunk;
        size_t at;
        uint64_t chunkBlock;
        uint64_t inFile;
    };
    enum class Marker { pass, take, stop };
    std::optional<uint64_t> endMarkerSearch(uint64_t block, uint64_t start, uint32_t firstOffset,
                                            uint64_t windowEnd, std::span<const uint8_t> marker,
                                            const std::function<Marker(const MarkerHit&)>& judge,
                                            uint64_t* goesOnAt = nullptr);
    // Writes a size a walk or search found: foundSize, and skipFileSize YES with skipSize the
    // whole sectors, unless the size runs past the volume's end (a false structure must not
    // make the scan jump over what follows).
    void acceptWithSkip(Sig& sig, uint64_t size, uint64_t block) const;
    // Writes a size the scan must not jump over: foundSize, skipFileSize NO.
    static void acceptWithoutSkip(Sig& sig, uint64_t size);
    // The same for a size the file states (a header's length, a walk whose last step was not
    // seen to end) of which only the first `confirmed` bytes were read and checked.
    void acceptClaim(Sig& sig, uint64_t size, uint64_t confirmed);
    // The same for a size the validator guessed (a formula, a budget) rather than saw end.
    void acceptWithEstimate(Sig& sig, uint64_t size);
    // Whether the last runCheckForSig accepted with a guessed size.
    bool sizeEstimated() const { return estimated_; }
    // Whether the last runCheckForSig took the end from offsets the file points to (TIFF
    // strips), which no bytes at that end confirm.
    bool endFromPointers() const { return pointed_; }
    // The extension the file the last runCheckForSig accepted takes where its own structure
    // names it over the row that found it (a DNG found by a TIFF row, a Sony RAW's kind);
    // empty: the row's. The row itself keeps its name for the hits after.
    const std::string& namedExtension() const { return named_; }
    // Whether the last runCheckForSig accepted with a size the file states rather than one its
    // bytes confirmed, and how many bytes from the start were confirmed then.
    bool endClaimed() const { return claimed_; }
    uint64_t confirmedBytes() const { return confirmed_; }
    // Of a file the last runCheckForSig accepted, the bytes from its start up to the first
    // sector start inside a span its walk jumped that no checksum of the file vouches for
    // (UINT64_MAX: none; a whole number of sectors otherwise): a file at a sector start from
    // there on may be a newer one written over it.
    uint64_t vouchedBytes() const { return vouched_; }

    const ValidatorVolume& volume() const { return v_; }

private:
    bool checkTiffFamily(uint64_t block, Sig& sig, int member);
    bool checkOlk14Record(uint64_t block, Sig& sig, uint32_t code);
    bool atomWalk(uint64_t block, Sig& sig, bool skip);
    // A RIFF or FORM file by its top-level chunks: its stated end when the chain reaches it,
    // vouched for up to the first sector start the walk jumped; otherwise that end as a claim.
    bool riffWalk(uint64_t block, Sig& sig, RiffChunks::Kind kind, bool openDml);
    // The first sector start at or after `from` and before `to` (positions from block's first
    // byte, which starts a sector): the bytes a jumped span holds there are vouched for by no
    // checksum of the file, so vouchedBytes() ends there at the latest.
    void unvouched(uint64_t from, uint64_t to);
    // The same for a walk that shares `walks` (positions there are `base` + positions here),
    // telling it too, so that later walks landing behind that span learn it.
    void unvouched(uint64_t from, uint64_t to, WalkRecord& walks, uint64_t base);
    // A walk took `known` from its record on landing: what the record holds unvouched from there
    // on is unvouched here too.
    void unvouchedFrom(const WalkRecord::Reach& known, uint64_t base);
    // Whether a span [from, to) jumped by a walk holds a sector start.
    bool holdsSectorStart(uint64_t from, uint64_t to) const;
    // The CRC-32 of the bytes [from, to) of the file at block, whose edge sectors `bytes` reads;
    // the whole sectors between come from the pass's SectorCrcs, read into it when not yet
    // there. None when the stop flag ended it.
    std::optional<uint32_t> crcOfSpan(uint64_t block, BlockBytes& bytes, uint64_t from, uint64_t to);
    // Whether the atom at start (its header read) is a container whose children, each header
    // read and checked, fill it to its last byte.
    bool atomChildrenFill(uint64_t block, uint64_t start, uint64_t size, uint32_t type);
    // The byte after the end marker that the search from the scan data of the MPF image at
    // `image` (from block's first byte; its segments read no further than segmentsLimit) takes
    // before windowEnd, through what the pass's earlier searches of that image found.
    std::optional<uint64_t> mpfImageEnd(uint64_t block, const MpfIndex::Bytes& read, uint64_t image,
                                        uint64_t segmentsLimit, uint64_t windowEnd,
                                        const std::function<Marker(const MarkerHit&)>& judge);
    bool checkMPGProgramStream(uint64_t block, Sig& sig);
    bool checkMPGVideoStream(uint64_t block, Sig& sig);
    // The ZIP at block's end: the bytes from block to the end of its end record; none when the
    // search found none before windowEnd, met a split set's record or another archive first.
    std::optional<uint64_t> zipEndSearch(uint64_t block, uint64_t windowEnd);
    // Reads end records into zipEnds_ until every one that begins before untilByte is known;
    // false when the stop flag ended it.
    bool readZipEnds(uint64_t untilByte);

    ValidatorVolume v_;
    bool estimated_ = false;
    bool pointed_ = false;
    std::string named_;
    bool claimed_ = false;
    uint64_t confirmed_ = 0;
    uint64_t vouched_ = UINT64_MAX;
    uint64_t heldBlock_ = 0;
    std::span<const uint8_t> held_;
    ZipEndRecords zipEnds_;
    WalkRecord atomWalks_; // positions in bytes from the first byte of data block 0
    WalkRecord pngWalks_;
    WalkRecord riffWalks_; // RIFF and FORM chunks read their lengths in opposite byte orders
    WalkRecord formWalks_;
    WalkRecord partWalks_; // the AVIX parts after an AVI's end, from each part boundary
    PsdSections::RowTables psdRows_; // by data block
    MpfImageScans mpfScans_;         // by bytes from the first byte of data block 0
    CompoundFileFat cfbFats_;
    SectorCrcs crcs_; // by data block
    RecentSectors tiffSectors_; // by data block
    std::unique_ptr<ValidatorScanState> ownScan_;
    ValidatorScanState* scan_;
};

// Byte access to a candidate file at any position, read as it lies on the volume (across
// sector boundaries), through a window of whole sectors that moves with the position.
class BlockBytes {
public:
    BlockBytes(const SigValidator& validator, uint64_t block, uint32_t windowSectors = 16)
        : validator_(validator), block_(block), windowSectors_(windowSectors ? windowSectors : 1) {}
    uint8_t at(uint64_t pos);
    uint16_t be16(uint64_t pos) { return static_cast<uint16_t>(at(pos) << 8 | at(pos + 1)); }
    uint32_t be32(uint64_t pos) { return static_cast<uint32_t>(be16(pos)) << 16 | be16(pos + 2); }
    uint16_t le16(uint64_t pos) { return static_cast<uint16_t>(at(pos + 1) << 8 | at(pos)); }
    uint32_t le32(uint64_t pos) { return static_cast<uint32_t>(le16(pos + 2)) << 16 | le16(pos); }
    uint32_t u32(uint64_t pos, bool bigEndian) { return bigEndian ? be32(pos) : le32(pos); }
    uint16_t u16(uint64_t pos, bool bigEndian) { return bigEndian ? be16(pos) : le16(pos); }
    bool equals(uint64_t pos, std::string_view text);
    // length bytes from pos, contiguous (length at most 16 MiB).
    std::span<const uint8_t> span(uint64_t pos, size_t length);
    // Fills out with the bytes from pos; false when they could not all be had.
    bool copy(uint64_t pos, std::span<uint8_t> out) {
        const std::span<const uint8_t> got = span(pos, out.size());
        if (got.size() < out.size())
            return false;
        std::copy(got.begin(), got.end(), out.begin());
        return true;
    }

private:
    void load(uint64_t pos, size_t length);
    const SigValidator& validator_;
    uint64_t block_;
    uint32_t windowSectors_;
    uint64_t windowStart_ = 0; // byte position of the window's first byte
    std::vector<uint8_t> window_;
};
