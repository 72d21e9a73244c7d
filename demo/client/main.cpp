// The demo client. The updater starts it when an update is done; it says which version of
// itself and of its library runs, so the demo and the tests can tell that the start really
// happened and with which files. Where it writes that is named by VX_DEMO_START_RECORD
// (default: "voxtrel-democlient-started" in the temp folder).
#include "greeting.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    const char *named = std::getenv("VX_DEMO_START_RECORD");
    const char *tmp = std::getenv("TMPDIR");
    const std::string record = named && *named
        ? std::string(named)
        : std::string(tmp && *tmp ? tmp : "/tmp") + "/voxtrel-democlient-started";
    std::printf("%s\n", vxDemoGreeting());
    std::FILE *out = std::fopen(record.c_str(), "a");
    if (!out)
        return 1;
    std::fprintf(out, "client %d library %d\n", VX_DEMO_VERSION, vxDemoVersion());
    return std::fclose(out) == 0 ? 0 : 1;
}
