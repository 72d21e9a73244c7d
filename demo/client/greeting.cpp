/*
 * Gives the demo library's greeting and version number, both fixed at build time by
 * VX_DEMO_VERSION.
 */
#include "greeting.h"

#define VX_STRINGIFY2(x) #x
// The two levels expand VX_DEMO_VERSION before quoting it.
#define VX_STRINGIFY(x) VX_STRINGIFY2(x)

extern "C" const char *vxDemoGreeting()
{
#if VX_DEMO_VERSION == 1
    return "Hello from the Voxtrel demo client, version " VX_STRINGIFY(VX_DEMO_VERSION) ".";
#else
    return "Hello again: the Voxtrel demo client, version " VX_STRINGIFY(VX_DEMO_VERSION)
           ", now with clearer calls.";
#endif
}

extern "C" int vxDemoVersion()
{
    return VX_DEMO_VERSION;
}
