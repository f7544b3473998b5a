#pragma once

namespace fuzz {

// How many spinners the view started since the last reset.
int SpinnerStarts();
void ResetSpinner();

}  // namespace fuzz
