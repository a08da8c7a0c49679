/*
 * Shows the rating image whose index drivecell::ratingImageIndex derives from the cell's integer
 * value.
 */
#include "app/TableViewImageCell.h"

#include "app/DriveCellText.h"
#include "app/InterfaceImages.h"

const QImage& TableViewImageCell::imageFor(const QVariant& value) const {
    return gRatingImages[static_cast<size_t>(drivecell::ratingImageIndex(value.toLongLong()))];
}
