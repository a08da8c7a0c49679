#pragma once

#include <cstdint>

#include "signatures/TiffWalk.h"

// The Sony DSLR-A100 writes its raw data where its SubIFDs entry points, no directory there,
// and their length only in Sony's private data (0xC634), 0x94 bytes in. The end of those raw
// data, from the file's walked IFD0; 0 when IFD0 names no such data or the length is unread.
uint64_t sonyA100RawEnd(const TiffWalk::Layout& layout, const TiffWalk::Bytes& bytes, uint64_t limit);
