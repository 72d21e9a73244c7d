/*
 * Sends the engine's records to stderr only in verbose mode, and prints the tool's one-line
 * failure messages.
 */
#include "toollog.h"

#include <cstdio>

namespace vxtool {

ToolLog::ToolLog(bool verbose) : m_Verbose(verbose)
{
}

// Only the formatted line is used; the level, channel, id, timestamp and level name are ignored.
void ToolLog::Write(const std::string &line, int, const std::string &, uint64_t,
                    const std::string &, const char *)
{
    if (m_Verbose)
        std::fprintf(stderr, "%s\n", line.c_str());
}

void ReportFailure(const char *command, const std::string &what)
{
    std::fprintf(stderr, "vxpatch %s: %s\n", command, what.c_str());
}

} // namespace vxtool
