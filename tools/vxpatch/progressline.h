// One line on stderr, rewritten in place, that tells how far a long command has come: the
// phase it is in and the seconds it has run. Shown only on a terminal and only for inputs
// large enough to take a while, so piped output and logs never carry control characters
// and quick commands stay silent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxtool {

// Inputs up to this size finish in about a second and show no progress.
constexpr uint64_t kProgressThreshold = 4u << 20;

class ProgressLine {
public:
    // `command` names the line, `phase` is the first phase; `inputBytes` is what the
    // command reads.
    ProgressLine(const char *command, const std::string &phase, uint64_t inputBytes);
    // Clears the line, so whatever the command prints next starts on a clean line.
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    void Phase(const std::string &phase);

    // Off while the engine log goes to stderr: its records would break the line apart.
    static void Allow(bool allowed);

private:
    void Tick();
    void Draw();

    const char *m_Command;
    std::string m_Phase;
    std::chrono::steady_clock::time_point m_Start;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Done = false;
    std::thread m_Ticker;
};

// The total size of the files at `paths`; files that cannot be read count as empty.
uint64_t InputBytes(const std::vector<std::string> &paths);

} // namespace vxtool
