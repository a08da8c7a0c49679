#pragma once

#include <cstdint>
#include <optional>
#include <span>

// A picture's size in pixels.
struct ImageDimensions {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ImageDimensions&) const = default;
};

// Tells whether bytes open as a picture, and its size, without decoding it.
class ImageProbe {
public:
    virtual ~ImageProbe() = default;
    // None unless the bytes begin as a picture of a known format with a non-zero width.
    virtual std::optional<ImageDimensions> dimensions(std::span<const uint8_t> image) const = 0;
};

// Reads the size from the picture's own header: BMP, JPEG (the first frame header), PNG
// (IHDR), GIF (the logical screen) and TIFF (the first directory's width and length).
class HeaderImageProbe final : public ImageProbe {
public:
    std::optional<ImageDimensions> dimensions(std::span<const uint8_t> image) const override;

    static std::optional<ImageDimensions> bmp(std::span<const uint8_t> image);
    static std::optional<ImageDimensions> jpeg(std::span<const uint8_t> image);
    static std::optional<ImageDimensions> png(std::span<const uint8_t> image);
    static std::optional<ImageDimensions> gif(std::span<const uint8_t> image);
    static std::optional<ImageDimensions> tiff(std::span<const uint8_t> image);
};
