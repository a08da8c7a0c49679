#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/AlertRequest.h"
#include "platform/SameDisk.h"
#include "results/SavedName.h"

// What is known of a chosen folder before anything is written there, and the verdict.
class SaveDestinationCheck {
public:
    struct Facts {
        uint64_t freeBytes = 0;
        bool writable = false;
        std::optional<std::string> fileSystem; // mount type ("ext4", "vfat"); none when unknown
        samedisk::Place place = {};            // on the disk being recovered, elsewhere, or Unknown and why
        int statError = 0;                     // errno of a failed statvfs: room and access unknown
        std::string folder = {};               // the folder looked at
    };
    enum class Verdict { Go, OnSource, DiskUnknown, NoRoom, NotWritable };

    // Reads the folder's file system (statvfs, access, its mount) and whether it lies on the
    // disk being recovered (samedisk::placeOf, the check that every file the program writes
    // goes through).
    static Facts inspect(const std::string& folder, const std::string& sourceDevice,
                         const samedisk::System& system = {});

    // Refused in this order: on the source, its disk unknown, a folder that cannot be looked at,
    // too little room (equal passes), not writable.
    static Verdict verdict(const Facts& facts, uint64_t markedData);

    // The alert that refuses a destination (none for Go).
    static std::optional<AlertRequest> alertFor(Verdict verdict);
    // The same, naming the folder and why when it could not be looked at, and what could not be
    // told when its disk is unknown.
    static std::optional<AlertRequest> alertFor(Verdict verdict, const Facts& facts);

    // A chosen folder made ready to save into: the path the kernel resolves for it
    // (samedisk::resolvedPath), judged where it exists before anything is made, made when
    // missing, and judged again. What is saved goes to `folder`, never to the text chosen.
    struct Prepared {
        std::string folder;
        Facts facts;
        std::optional<AlertRequest> refusal; // set when nothing may be saved there
    };
    static Prepared prepareFolder(const std::string& chosen, const std::string& sourceDevice, uint64_t markedData);
    // The alert that refuses a place for the program's own files (none elsewhere); an Unknown
    // one names what could not be told.
    static std::optional<AlertRequest> alertFor(const samedisk::Place& place);

    // Native file systems keep any name but "/" and NUL; FAT-family and NTFS ones refuse more
    // characters; an unknown type counts as native.
    static SavedName::Rules rulesFor(const std::optional<std::string>& fileSystem);
    static bool isNative(const std::string& fileSystem);
    static bool hasFatNames(const std::string& fileSystem);
};
