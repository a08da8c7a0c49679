/*
 * Builds a disk's title from up to three dictionary texts in a fixed order, skipping unusable
 * ones, and returns "-" when none is left.
 */
#include "common/DiskTitle.h"

#include "common/Keys.h"

std::string diskTitle(const Value& drive) {
    std::string title;
    for (const char* key : {keys::kDeviceModel, keys::kDeviceSerial, keys::kDeviceRevision}) {
        const std::string part = drive.contains(key) ? drive[key].toString() : std::string();
        if (part.empty() || part == "-")
            continue;
        if (!title.empty())
            title += ' ';
        title += part;
    }
    return title.empty() ? std::string("-") : title;
}
