/*
 * Accepts and sizes a bitmap from its header fields alone, without reading the device.
 */
#include "signatures/checkers/BmpFileCheck.h"

#include "common/ByteOrder.h"

BmpFileCheck::BmpFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool BmpFileCheck::isFile(Candidate bytes, uint64_t) {
    return bytes[0] == 'B' && bytes[1] == 'M' && loadLE32(bytes.data() + 6) == 0;
}

uint64_t BmpFileCheck::calculateFileSize(Candidate bytes, uint64_t) {
    const uint32_t size = loadLE32(bytes.data() + 2);
    // A stated size outside 50 bytes to 100 MiB gives 0.
    return size >= 50 && size <= 104857600 ? size : 0;
}
