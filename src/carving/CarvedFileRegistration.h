#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CarvedFirstSectors;
class Sig;
class Volume;
struct NewDir;

// Files the signature groups found, put into the tree: a folder "<ext> files" under Root (or
// the folder path a validator gave), the file "File<n>.<ext>" (or the validator's name) with
// one extent counted in volume sectors, the sums of every folder above it, and one node
// record per new node appended to the auto-recovery file, parent first.
//
// Names and folder paths a validator read from the disk are outside input: each becomes one
// plain name ("/", NUL and control characters replaced, ".", ".." and empty parts dropped,
// at most 255 units), so no saved file can land outside the folder the user chooses.
class CarvedFileRegistration {
public:
    // volumeBytes: the target's size; a found size at or above it is not believed.
    CarvedFileRegistration(Volume& volume, int fileDesc, uint64_t volumeBytes);

    // The file found at volume sector block; null when there is no Root to file it under.
    // carvedEnd and carvedConfirmed go into the node before its record is written.
    NewDir* addFileToListAtBlock(uint64_t block, Sig& sig, uint8_t carvedEnd = 0, uint64_t carvedConfirmed = 0);
    // An RTF document's picture, into the ".rtfd" folder of the latest document.
    NewDir* addRtfGraphicToListAtBlock(uint64_t block, Sig& sig, const std::string& fileName,
                                       uint8_t carvedEnd = 0, uint64_t carvedConfirmed = 0);

    // On a resumed pass: a file carved at its sector before the interruption is taken again
    // rather than filed twice (an RTF document's picture list is started again with it).
    void takeCarved(const CarvedFirstSectors* carved) { carved_ = carved; }
    // Whether the last file asked for was taken so: nothing was made, written or counted.
    bool taken() const { return taken_; }

    // The size rule: the found size when believable, else the user's size, else the default
    // size (both in MiB, 64-bit products).
    uint64_t sizeOf(const Sig& sig) const;
    // Whether the size rule takes the validator's found size.
    bool foundSizeHolds(const Sig& sig) const;
    // Shortens a registered file to bytes (never lengthens it), with its extent and the sums
    // of the folders above it, and appends the cut to the auto-recovery file.
    void cutFile(NewDir* file, uint64_t bytes);
    // One plain name of outside text; empty when nothing usable is left.
    static std::u16string plainName(std::string_view text);

private:
    NewDir* makeNode(NewDir* parent, std::u16string_view name, bool folder);
    NewDir* folderNamed(NewDir* parent, std::u16string_view name);
    NewDir* addFile(NewDir* parent, std::u16string_view name, uint64_t block, uint64_t size, uint8_t carvedEnd,
                    uint64_t carvedConfirmed);
    NewDir* carvedAt(uint64_t block);
    std::u16string nextName(const NewDir* folder, std::u16string_view extension) const;

    Volume& v_;
    int fileDesc_;
    uint64_t volumeBytes_;
    const CarvedFirstSectors* carved_ = nullptr;
    bool taken_ = false;
};
