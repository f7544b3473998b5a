#pragma once

namespace http {

// Prepares the HTTP library for the whole process, with no TLS key log whatever the environment
// asks (it removes SSLKEYLOGFILE from it). Call it early in main, before any thread starts;
// later calls do nothing.
void GlobalInit();

}  // namespace http
