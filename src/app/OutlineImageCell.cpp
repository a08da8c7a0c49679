#include "app/OutlineImageCell.h"

#include "app/InterfaceImages.h"

int OutlineImageCell::validityImageIndex(const QString& value) {
    if (value == QLatin1String("Good"))
        return 0;
    if (value == QLatin1String("Bad"))
        return 2;
    return 1;
}

const QImage& OutlineImageCell::imageFor(const QVariant& value) const {
    return gValidityImages[static_cast<size_t>(validityImageIndex(value.toString()))];
}
