#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

// A Photoshop document (version 1) walked by its sections: the header, the colour mode data,
// the image resources and the layer and mask information, each led by its length, then the
// image data, whose exact length the compression word states for raw and RLE data (the RLE
// row-length table read and summed). The photo checker and the signature validator share it.
class PsdSections {
public:
    // Fills out with the file's bytes from pos (its first byte is 0); false when they could
    // not be read.
    using Bytes = std::function<bool(uint64_t pos, std::span<uint8_t> out)>;

    struct Span {
        uint64_t from = 0;
        uint64_t to = 0;
    };
    struct Layout {
        uint16_t channels = 0;
        uint32_t height = 0;
        uint32_t width = 0;
        uint16_t depth = 0;
        uint16_t mode = 0;
        uint16_t layers = 0; // the layer count the layer section states, 0 where none
        uint64_t imageData = 0; // the compression word
        uint16_t compression = 0;
        std::optional<uint64_t> end; // where the image data end, when their length is stated
        std::vector<Span> jumped;    // what the walk stepped over unread, in file order
    };

    // What RLE row-length tables add up to, by sector of the volume: a table that lies where
    // an earlier one's did (documents whose tables overlap) is summed from these, each sector
    // read once. Each answer is a function of the sector's bytes alone, so dropping them loses
    // only time.
    class RowTables {
    public:
        struct Words {
            uint64_t sum = 0;
            uint16_t least = UINT16_MAX;
            uint16_t most = 0;
        };
        // The big-endian words that begin in the sector, at even offsets (phase 0) or at odd
        // ones but the last (phase 1), from its bytes.
        const Words* find(uint64_t sector, unsigned phase) const;
        void keep(uint64_t sector, std::span<const uint8_t> bytes);

    private:
        static constexpr size_t kMostSectors = size_t{1} << 18;
        std::unordered_map<uint64_t, std::array<Words, 2>> sectors_;
    };

    // The document whose first byte is absolute byte `base` (a sector start) of what `bytes`
    // reads, walked no further than `limit` bytes from its start. None when its header is no
    // version-1 document's or a section runs past the limit; end stays none when the image
    // data's length is not stated (ZIP data) or an RLE table is no RLE table.
    static std::optional<Layout> read(const Bytes& bytes, uint64_t limit, uint64_t base, uint32_t bytesPerSector,
                                      RowTables& tables, const std::function<bool()>& stopRequested);
};
