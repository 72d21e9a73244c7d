/*
 * Hands out job indices from one atomic counter to a pool of threads. One mutex guards both the
 * progress line and the count of finished jobs, so output from different threads never
 * interleaves.
 */
#include "jobpool.h"

#include "progressline.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

int defaultThreadCount()
{
    return qMax(1, QThread::idealThreadCount());
}

bool runJobs(const JobList &jobs, int threads, ProgressLine &progress)
{
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex reporting;
    int done = 0;
    auto work = [&]() {
        for (;;) {
            const int index = next++;
            // After a failure, a worker takes no new job unless keepGoing is set; jobs already
            // running still finish.
            if (index >= jobs.count || (failed && !jobs.keepGoing))
                return;
            {
                std::lock_guard<std::mutex> lock(reporting);
                progress.show(done, jobs.count, jobs.label(index));
            }
            const bool ok = jobs.run(index);
            std::lock_guard<std::mutex> lock(reporting);
            ++done;
            if (!ok)
                failed = true;
        }
    };
    // There are never more threads than jobs, and at least one even when there are no jobs: 8
    // cores and 3 jobs give 3 threads.
    const int count = qMin(threads < 1 ? defaultThreadCount() : threads, qMax(1, jobs.count));
    std::vector<std::thread> pool;
    for (int i = 0; i < count; ++i)
        pool.emplace_back(work);
    for (std::thread &thread : pool)
        thread.join();
    // The progress line is cleared only after every thread has joined.
    progress.clear();
    return !failed;
}
