/*
 * Reads the --format value as one decimal digit, taking the newest format's number when the option
 * is absent, and reports a rejected value as a usage error.
 */
#include "formatoption.h"

#include "command.h"

#include <cstdio>
#include <string>

namespace vxtool {

bool FormatOption(const Arguments &arguments, vxpatch::PatchFormat *format)
{
    const std::string value =
        arguments.Value(kFormatOption, std::to_string(static_cast<uint32_t>(vxpatch::kNewestFormat)));
    // Only a single digit gets past this check, so "10", "" or "2x" are rejected before any number
    // reaches FormatOfNumber.
    if (value.size() != 1 || value[0] < '0' || value[0] > '9')
        return false;
    return vxpatch::FormatOfNumber(static_cast<uint32_t>(value[0] - '0'), format);
}

int BadFormatOption(const char *command, const Arguments &arguments)
{
    std::fprintf(stderr, "vxpatch %s: --format must be 1 or 2, not '%s'\n", command,
                 arguments.Value(kFormatOption, "").c_str());
    return ExitUsage;
}

} // namespace vxtool
