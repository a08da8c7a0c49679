#include "app/SizeText.h"

#include <cstdio>

std::string sizeText(uint64_t bytes) {
    const float v = static_cast<float>(bytes);
    float quotient;
    const char* unit;
    if (bytes <= 999999) {
        quotient = v / 1000.0f;
        unit = "KB";
    } else if (bytes <= 999999999) {
        quotient = v / 1000000.0f;
        unit = "MB";
    } else {
        quotient = v / 1000000000.0f;
        unit = "GB";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", static_cast<double>(quotient), unit);
    return text;
}
