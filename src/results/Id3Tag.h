#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The ID3v2 tag at the start of audio data (versions 2.2, 2.3 and 2.4): its frames are found
// and read with every offset checked against both the data and the frame, so a tag that claims
// more than the data holds, a frame that runs past the tag or a text without its terminator
// yields less, never a read outside the bytes given. Frames are named by their four-character
// identifiers; a version 2.2 tag is searched for the three-character frame of the same meaning.
// Compressed or encrypted frames, and the frames of an unsynchronised tag, are not read.
class Id3Tag {
public:
    // The 28-bit synchsafe integer of a big-endian 32-bit value: the low seven bits of each
    // byte, most significant byte first.
    static uint32_t mp3BitShredder(uint32_t value);

    // The tag at the start of data; none when the data does not begin with a whole header.
    static std::optional<Id3Tag> read(std::span<const uint8_t> data);

    uint8_t version() const { return version_; }
    // Bytes of the data that belong to the tag, header included (at most the data's length).
    size_t tagEnd() const { return end_; }

    // One frame: where its content lies in the data and how long it is.
    struct Frame {
        size_t content = 0;
        size_t size = 0;
    };
    // The first frame with this four-character identifier.
    std::optional<Frame> findFrame(std::string_view id) const;

    // The lyrics of the first "USLT" frame, as UTF-16 text. Encoding 0 is read as UTF-8 up to
    // its first zero byte, encoding 1 as UTF-16 in the order of its byte-order mark; other
    // encodings give none. `found` tells whether a frame of a readable encoding was there
    // (its text may still be empty).
    struct Lyrics {
        bool found = false;
        std::u16string text;
    };
    Lyrics lyrics() const;

    // The picture of the first "APIC" frame: where its bytes lie in the data; none when the
    // frame is absent, its header is not terminated, or it holds no picture bytes.
    struct Picture {
        std::string mimeType;
        size_t offset = 0;
        size_t length = 0;
    };
    std::optional<Picture> picture() const;

    // A text frame ("TIT2", "TPE1", "TALB", "TLEN", ...) as UTF-8; empty when absent.
    std::string text(std::string_view id) const;
    // The recording date: "TDRC" (v2.4), else the year of "TYER"; empty when absent.
    std::string date() const;
    // The text of the first comment frame without a description, else of the first one whose
    // description is not a player's own ("iTunNORM" and the like); empty when there is none.
    std::string comment() const;

private:
    Id3Tag(std::span<const uint8_t> data, uint8_t version, size_t first, size_t end)
        : data_(data), version_(version), first_(first), end_(end) {}

    // Every readable frame with this identifier, in tag order.
    std::vector<Frame> frames(std::string_view id) const;

    std::span<const uint8_t> data_;
    uint8_t version_;
    size_t first_; // where the frames begin: past the header and an extended header
    size_t end_;
};
