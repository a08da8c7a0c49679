#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signatures/validators/ValidatorScanState.h"

class ImageProbe;

// The picture extensions an RTFD attachment may have, compared exactly as written.
bool isSupportedRTFGraphic(std::string_view extension);

// The signature extension a file name's extension stands for: an extension of up to three
// characters in lower case; of four, "tif" or "jpg" by its last letter; none otherwise.
std::optional<std::string> standardSigExtensionForExtension(std::string_view extension);

// The pictures an RTFD text names ("NeXTGraphic <name> \width<w> \height<h>" up to the
// next "}"), in text order: sizes in points, names with their backslashes removed. Entries
// without a supported picture extension, with a name that cannot be one file's name, and
// repeats of a name already listed are left out; a malformed reference is passed over.
// anyReference tells whether the text read any reference at all (kept or not).
std::vector<RtfdEntry> rtfGraphicsOfText(std::string_view text, bool* anyReference = nullptr);

// Whether a picture hit is the attachment a description names: the name's extension stands
// for the hit's, the size found is under 20,000,000 bytes, and the bytes open as a picture of
// the described width and height.
bool rtfGraphicMatches(const RtfdEntry& description, std::string_view sigExtension, uint64_t foundSize,
                       std::span<const uint8_t> image, const ImageProbe& probe);
