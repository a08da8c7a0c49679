#pragma once

#include "app/DriveRowCell.h"

// A row of the "PT list": a volume read from the chosen disk's partition map.
class LogicalDriveCellPTList : public DriveRowCell {
    Q_OBJECT
public:
    explicit LogicalDriveCellPTList(QObject* parent = nullptr) : DriveRowCell(drivecell::Kind::PTList, parent) {}
};
