// The demo client's library, delivered in the bundle's Frameworks folder: a second binary
// that changes between the versions, so that an update patches a library as well.
#pragma once

extern "C" const char *vxDemoGreeting();
extern "C" int vxDemoVersion();
