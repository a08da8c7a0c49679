#pragma once

#include <QString>

// The folder a file dialog starts in: the user's desktop folder when there is one, else the
// home folder. A desktop folder that does not exist would be taken by the dialog for a name.
QString startFolder();
