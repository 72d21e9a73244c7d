/*
 * Draws the progress line from a ticker thread that the constructor starts only when progress is
 * allowed, the input exceeds kProgressThreshold and stderr is a terminal. Phase and the destructor
 * pass their changes to that thread under m_Mutex and wake it through m_Wake. The destructor then
 * sets m_Done, joins the thread and erases the line. When no thread was started, Phase and the
 * destructor return at once.
 */
#include "progressline.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace vxtool {

namespace {

// This process-wide switch is read only by the constructor, so Allow must be called before a
// ProgressLine is made.
bool g_Allowed = true;

} // namespace

ProgressLine::ProgressLine(const char *command, const std::string &phase, uint64_t inputBytes)
    : m_Command(command), m_Phase(phase), m_Start(std::chrono::steady_clock::now())
{
    // A 4 MiB input (4194304 bytes) equals the threshold and shows nothing; one byte more starts
    // the ticker.
    if (g_Allowed && inputBytes > kProgressThreshold && ::isatty(STDERR_FILENO))
        m_Ticker = std::thread(&ProgressLine::Tick, this);
}

ProgressLine::~ProgressLine()
{
    if (!m_Ticker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // m_Done is set under the lock, so the ticker cannot test the predicate, miss the change
        // and then sleep a full second.
        m_Done = true;
    }
    m_Wake.notify_one();
    m_Ticker.join();
    // \r returns to the start of the line and \033[K clears it to the end.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

void ProgressLine::Phase(const std::string &phase)
{
    if (!m_Ticker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Phase = phase;
    }
    m_Wake.notify_one();
}

void ProgressLine::Allow(bool allowed)
{
    g_Allowed = allowed;
}

// Redraws at every phase and once a second, so a long phase still shows the work goes on.
void ProgressLine::Tick()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    std::string drawn;
    // The lock is held while Draw runs, so Phase waits for a redraw in progress to finish.
    while (!m_Done) {
        drawn = m_Phase;
        Draw();
        // The wait ends early on stop or on a new phase; otherwise it times out after a second and
        // the loop redraws with the updated seconds.
        m_Wake.wait_for(lock, std::chrono::seconds(1),
                        [&] { return m_Done || m_Phase != drawn; });
    }
}

void ProgressLine::Draw()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - m_Start).count();
    std::fprintf(stderr, "\r\033[Kvxpatch %s: %s... %llds", m_Command, m_Phase.c_str(),
                 static_cast<long long>(seconds));
    std::fflush(stderr);
}

uint64_t InputBytes(const std::vector<std::string> &paths)
{
    uint64_t total = 0;
    for (const std::string &path : paths) {
        struct stat info;
        // Missing paths, directories and other non-regular files add nothing to the total.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<uint64_t>(info.st_size);
    }
    return total;
}

} // namespace vxtool
