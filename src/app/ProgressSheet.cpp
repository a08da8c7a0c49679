#include "app/ProgressSheet.h"

// Escape and the close button both come here; the work's own end hides the sheet.
void ProgressSheet::reject() {}
