#pragma once

#include <cstdint>
#include <string>

// One inode found by the block sweep, from the newest copy of it that was found.
struct Item {
    enum class Type : uint8_t { Folder, File };

    uint64_t parent = 0;     // the parent folder's inode number
    uint64_t node_id = 0;    // the inode number
    uint64_t private_id = 0; // the id the file's extents are filed under
    std::string name;        // UTF-8 as stored
    uint64_t creationtime = 0; // times: nanoseconds since 1970-01-01 UTC
    uint64_t accesstime = 0;
    uint64_t modificationtime = 0;
    uint64_t file_size = 0;
    Type type = Type::File;
    int32_t deleted = 0; // 1 when no current copy of the file-system tree holds the inode
};

// One file extent: the bytes from logical offset `offset` of a file lie in `length` bytes from
// container block `start`.
struct ApfsExtent {
    uint64_t offset = 0;
    uint64_t start = 0;
    uint64_t length = 0;
};
