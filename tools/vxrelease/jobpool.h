// Runs the independent jobs of a publish (packing and patching files) on every core. Patch
// making takes seconds per executable, so a release of many files is bound by it; the jobs
// share nothing but the counter that hands them out. After the first failure no new job
// starts, so a broken release stops early.
#pragma once

#include <QString>

#include <functional>

class ProgressLine;

struct JobList {
    int count = 0;
    // Runs job `index`; false (with the reason kept by the job) ends the run.
    std::function<bool(int index)> run;
    // What job `index` does, for the progress line.
    std::function<QString(int index)> label;
    // Every job runs whatever the others did: a check names every failure, not the first.
    bool keepGoing = false;
};

// Returns true when every job succeeded. `threads` below 1 means one per core.
bool runJobs(const JobList &jobs, int threads, ProgressLine &progress);

int defaultThreadCount();
