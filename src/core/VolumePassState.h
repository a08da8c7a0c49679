#pragma once

#include "filesystems/FileSystemPass.h"

class Volume;

// The Volume's fields a pass starts from, and their return once it has run.
FileSystemPassState passStateOf(Volume& volume);
void returnPassState(Volume& volume, const FileSystemPassState& state);
