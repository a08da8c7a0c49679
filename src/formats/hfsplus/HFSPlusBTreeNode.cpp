/*
 * Copies the header record out of a sound header node and turns it to host order.
 */
#include "formats/hfsplus/HFSPlusBTreeNode.h"

#include "common/RecordCopy.h"
#include "formats/hfsplus/HFSPlusConverters.h"

std::optional<BTHeaderRecord> HFSPlusBTreeNode::headerRecord() const {
    BTHeaderRecord header{};
    if (!isHeaderNode() || !copyRecord(bytes_, descriptorSize, header))
        return std::nullopt;
    hfsplus::convertBTHdrRec(&header);
    return header;
}
