/*
 * Builds one table on the first call, with every row leading to runCarvingDriver, and shares it
 * with all later callers; the run passed in carries the details.
 */
#include "carving/CarvingDriverTable.h"

#include "carving/CarvingPass.h"

namespace {

std::shared_ptr<const CarvingDriverTable> makeTable() {
    auto table = std::make_shared<CarvingDriverTable>();
    for (size_t i = 0; i < kCarvingDriverCount; ++i)
        table->set(static_cast<CarvingDriver>(i), [](const CarvingRun& run) { runCarvingDriver(run); });
    return table;
}

} // namespace

std::shared_ptr<const CarvingDriverTable> carvingDriverTable() {
    static const std::shared_ptr<const CarvingDriverTable> table = makeTable();
    return table;
}
