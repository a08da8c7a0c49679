#pragma once

#include "app/ImageCell.h"

// The "Complete" column of the result outline: "green" for "Good", "red" for "Bad", "grey" else.
class OutlineImageCell : public ImageCell {
    Q_OBJECT
public:
    using ImageCell::ImageCell;
    // 0 green, 1 grey, 2 red: the index into gValidityImages.
    static int validityImageIndex(const QString& value);

protected:
    const QImage& imageFor(const QVariant& value) const override;
};
