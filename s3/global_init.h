#pragma once

namespace s3 {

// Prepares the HTTP library for the whole process. Call it early in main, before any thread
// starts; later calls do nothing.
void GlobalInit();

}  // namespace s3
