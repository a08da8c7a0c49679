#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How a name shown in the result tree becomes one path component of a saved file or folder.
// Names come from damaged or hostile disks: whatever they hold, the result is one component
// that names an entry inside its folder and nothing else.
class SavedName {
public:
    // What the destination's file system takes in names.
    struct Rules {
        // "/" becomes ":" (a native destination keeps the character's look), else "_".
        bool canSaveSlashes = true;
        // FAT-family and NTFS destinations also refuse \ : * ? " < > | and control characters.
        bool fatNames = false;
    };

    // Longest component in bytes that Linux file systems take.
    static constexpr size_t kMaxBytes = 255;

    // The UTF-8 component for a shown name: bad UTF-16 becomes U+FFFD, "/" and NUL are
    // replaced, "", "." and ".." get a name of their own, and an over-long name is shortened on
    // a character boundary, keeping its extension where it can.
    static std::string component(std::u16string_view shownName, const Rules& rules);

    // The name to try after `name` was taken, for the attempt-th time (1, 2, ...): the first
    // puts "_" before the last "." (photo.jpg -> photo_.jpg, notes -> notes_), later ones a
    // number as well (photo_2.jpg); always a valid component.
    static std::string candidate(const std::string& name, uint32_t attempt);

    // The name a file cut short by an abort is left under.
    static std::string partialName(const std::string& name, uint32_t attempt);

    // Cuts UTF-8 text to at most maxBytes on a character boundary, keeping the text from the last
    // "." on when that is short enough.
    static std::string shorten(const std::string& name, size_t maxBytes);
};
