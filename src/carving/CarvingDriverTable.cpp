#include "carving/CarvingDriverTable.h"

namespace {

using D = CarvingDriver;

struct Row {
    CarvingDriver driver;
    CarvingDriverFunction function;
};

std::shared_ptr<const CarvingDriverTable> makeTable() {
    // Every driver a row; a row still on carvingStandIn walks its range and examines nothing.
    const Row rows[] = {
        {D::signatureSearchStartAt, carvingStandIn},
        {D::signatureSearchOnFreeSpaceOnlyStartAt, carvingStandIn},
        {D::signatureSearchFATStartAt, carvingStandIn},
        {D::signatureSearchOnFreeSpaceOnFATVolumeStartAt, carvingStandIn},
        {D::signatureSearchExFATStartAt, carvingStandIn},
        {D::signatureSearchVolPhotoAndFileRecoveryExFATMethodStartAt, carvingStandIn},
        {D::signatureSearchAPFSStartAt, carvingStandIn},
        {D::signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt, carvingStandIn},
        {D::signatureSearchDiskStartAt, carvingStandIn},
        {D::signatureSearchDiskPhotoMethodStartAt, carvingStandIn},
        {D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt, carvingStandIn},
        {D::signatureSearchVolPhotoAndFileRecoveryMethodExFATStartAt, carvingStandIn},
        {D::signatureSearchVolStartAt, carvingStandIn},
    };
    static_assert(sizeof(rows) / sizeof(rows[0]) == kCarvingDriverCount);
    auto table = std::make_shared<CarvingDriverTable>();
    for (const Row& row : rows)
        table->set(row.driver, row.function);
    return table;
}

} // namespace

std::shared_ptr<const CarvingDriverTable> carvingDriverTable() {
    static const std::shared_ptr<const CarvingDriverTable> table = makeTable();
    return table;
}
