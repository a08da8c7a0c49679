/*
 * Hands the byte count to decimalSizeText and returns its text unchanged.
 */
#include "app/SizeText.h"

#include "results/ResultTexts.h"

std::string sizeText(uint64_t bytes) {
    return decimalSizeText(bytes);
}
