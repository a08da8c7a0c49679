#pragma once

#include <QMetaType>
#include <Qt>

#include "platform/Value.h"

Q_DECLARE_METATYPE(Value)

// Roles through which the result views' models hand their cells what they draw.
namespace modelroles {

// The row's dictionary (a Value) in the drive and partition tables.
constexpr int kDictionary = Qt::UserRole + 1;
// The list a cell draws: the result outline's "Files" column ([type, name, deleted, append
// count, child count]) and the signature outline's "File Types" column ([kind, text, extension]).
constexpr int kCellValue = Qt::UserRole + 2;

} // namespace modelroles
