#pragma once

#include <cstdint>
#include <string>

// A byte count in decimal units with two decimals, the quotient taken in single precision:
// up to 999,999 in KB, up to 999,999,999 in MB, above in GB ("1.00 MB").
std::string sizeText(uint64_t bytes);
