#pragma once

#include "app/DriveRowCell.h"

// A row of the "PT scan list": a volume the lost-volume scan found, with its start sector and
// a rating picture for how valid it looks.
class LogicalDriveCellScanPTList : public DriveRowCell {
    Q_OBJECT
public:
    explicit LogicalDriveCellScanPTList(QObject* parent = nullptr)
        : DriveRowCell(drivecell::Kind::ScanPTList, parent) {}
};
