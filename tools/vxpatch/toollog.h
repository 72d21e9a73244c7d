// The tool's view of the engine log and its one line of failure. The engine's records speak
// of its own steps; with -v they go to stderr for whoever digs into a failure, and otherwise
// a failure ends in one line that says in words what failed, on which file, and why.
#pragma once

#include "vxlog/log.h"

#include <string>

namespace vxtool {

class ToolLog : public vxlog::LogBase {
public:
    explicit ToolLog(bool verbose);

    void Write(const std::string &line, int level, const std::string &channel, uint64_t id,
               const std::string &timestamp, const char *levelName) override;

private:
    bool m_Verbose;
};

// Prints "vxpatch <command>: <what>" on stderr.
void ReportFailure(const char *command, const std::string &what);

} // namespace vxtool
