// vxpatch: packs and unpacks compressed file containers and makes and applies binary diffs
// with the updater's own engine, for release engineers and for checking engine output.
#include "command.h"
#include "progressline.h"
#include "toollog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vxtool {

namespace {

// Each entry gives the name, the usage line, the summary, an argument spec and the function to
// run. The spec lists the flags, then the options that take a value, then an operand count that
// matches the usage line; for example, diff's OLD NEW OUT gives 3.
const Command kCommands[] = {
    {"pack", "[--aware] [--plain] [--format 1|2] IN OUT",
     "write a compressed file container of IN: the smaller of both forms, or only the plain "
     "or the executable-aware one; --format 1 for updaters that read format 1 only (default 2)",
     {{"--plain", "--aware"}, {"--format"}, 2}, RunPack},
    {"unpack", "IN OUT", "unpack the compressed file container IN", {{}, {}, 2}, RunUnpack},
    {"diff", "[--method 0|1|2] [--header] OLD NEW OUT",
     "write a binary diff from OLD to NEW (method 2, the compressed body, by default)",
     {{"--header"}, {"--method"}, 3}, RunDiff},
    {"patch", "[--header] OLD DIFF OUT", "apply the binary diff DIFF to OLD",
     {{"--header"}, {}, 3}, RunPatch},
    {"info", "FILE",
     "name the format of the patch or container FILE, or list the executable images "
     "recognised in FILE, each with its kind and the first format that carries it",
     {{}, {}, 1}, RunInfo},
    {"make", "[--keep-elements] [--format 1|2] OLD NEW PATCH",
     "make an ensemble patch from OLD to NEW; --keep-elements keeps the executable elements "
     "even where the final diff alone would be smaller; --format 1 for updaters that read "
     "format 1 only (default 2)",
     {{"--keep-elements"}, {"--format"}, 3}, RunMake},
    {"apply", "OLD PATCH NEW", "apply the ensemble patch PATCH to OLD", {{}, {}, 3}, RunApply},
    {"explain", "[--json] [--keep-elements] [--format 1|2] OLD NEW", "show where the bytes of the patch `make` would write go: its format, the elements found and their kinds, why each was kept or not, each part's share of the size; --json for scripts", {{"--json", "--keep-elements"}, {"--format"}, 2}, RunExplain},
};

// Commands are listed in the table's order, so the help text follows kCommands.
void printOverview(std::FILE *out)
{
    std::fprintf(out, "usage: vxpatch [-v] COMMAND [OPTIONS] FILES...\n\n"
                      "  -v         print the engine's log records on stderr\n"
                      "  --help     show this help; COMMAND --help shows the command's\n\n"
                      "commands:\n");
    // %-8s pads each name to eight columns; a longer name would push its summary out of line.
    for (const Command &command : kCommands)
        std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
    std::fprintf(out, "\nExit status: 0 success, 1 failure, 2 usage error. OUT is written only"
                      " when the whole operation succeeded.\n");
}

void printUsage(std::FILE *out, const Command &command)
{
    std::fprintf(out, "usage: vxpatch [-v] %s %s\n%s\n", command.name, command.usage,
                 command.summary);
}

// Exact, case-sensitive linear search; an unknown name gives nullptr, which main reports as a
// usage error.
const Command *findCommand(const std::string &name)
{
    for (const Command &command : kCommands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

int usageError(const std::string &message)
{
    std::fprintf(stderr, "vxpatch: %s\nTry 'vxpatch --help'.\n", message.c_str());
    return ExitUsage;
}

// The words reach this function with any leading -v already in front of the command's own words.
int runCommand(const Command &command, std::vector<std::string> words)
{
    bool verbose = false;
    std::vector<std::string> rest;
    for (const std::string &word : words) {
        // --help wins wherever it appears, even after operands, and it is checked before parsing,
        // so `vxpatch pack --help` works with no files given.
        if (word == "--help") {
            printUsage(stdout, command);
            return ExitOk;
        }
        // -v and --verbose are removed here, before Parse, so no command's argument spec has to
        // declare them.
        if (word == "-v" || word == "--verbose")
            verbose = true;
        else
            rest.push_back(word);
    }
    Arguments arguments;
    std::string error;
    // A parse failure prints the command's reason first and then its usage line, both on stderr,
    // and ends with the usage exit code.
    if (!arguments.Parse(rest, command.arguments, &error)) {
        std::fprintf(stderr, "vxpatch %s: %s\n", command.name, error.c_str());
        printUsage(stderr, command);
        return ExitUsage;
    }
    // The log object lives on this frame until command.run returns.
    ToolLog log(verbose);
    // Allow is set before the command runs, so every ProgressLine the command creates sees the
    // setting.
    ProgressLine::Allow(!verbose);
    return command.run(arguments);
}

} // namespace

} // namespace vxtool

// Example: `vxpatch -v pack a b` gives leading {"-v"} and command "pack", and runCommand receives
// {"-v", "a", "b"}.
int main(int argc, char **argv)
{
    using namespace vxtool;
    std::vector<std::string> words(argv + 1, argv + argc);
    // Options before the command apply to it.
    std::vector<std::string> leading;
    size_t at = 0;
    // The empty check guards the [0] index; an empty word ends the option scan and is then taken
    // as the command name.
    while (at < words.size() && !words[at].empty() && words[at][0] == '-') {
        if (words[at] == "--help") {
            printOverview(stdout);
            return ExitOk;
        }
        // Only -v, --verbose and --help may come before the command, so `vxpatch --json explain`
        // is a usage error.
        if (words[at] != "-v" && words[at] != "--verbose")
            return usageError("unknown option " + words[at]);
        leading.push_back(words[at++]);
    }
    // This covers both an empty command line and one made only of -v options.
    if (at == words.size())
        return usageError("no command given");
    const Command *command = findCommand(words[at]);
    if (command == nullptr)
        return usageError("unknown command '" + words[at] + "'");
    // The command's own words follow the leading options, so -v works the same before or after the
    // command name.
    leading.insert(leading.end(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                   words.end());
    return runCommand(*command, leading);
}
