#pragma once

#include "file_conversion.h"

#include <QList>
#include <QString>

#include <functional>
#include <thread>

// Many files in one call, every core busy.
namespace convert {

struct TBatchJob {
    QString input;
    QString output;
};

struct TBatchFailure {
    QString input;
    QString message; // as the error report shows it
};

// Names each input's output in `outDir`: its file name with the last extension (the
// registry's rule) replaced by png or xyz. An input whose output an earlier input
// already takes gets no job and a failure in `clashes` (when given), so no file is
// written twice. With `ignoreCase` (Platform::IgnoresCase of the folder), names that
// differ only in case are one output, as the file system takes them.
QList<TBatchJob> PlanBatch(const QStringList &inputs, const QString &outDir, TOutputKind kind,
                           bool ignoreCase, QList<TBatchFailure> *clashes);

struct TBatchObserver {
    std::function<void(int done, int total)> progress; // after each file, failed or not
    std::function<void(const TBatchFailure &)> failure;
};

// Starts one worker thread; raises std::system_error when the system has none to give.
using TThreadStart = std::function<std::thread(std::function<void()> work)>;

// Converts every job with ConvertFile on `workers` threads (0: one per core); a failure
// stops only its own file. The calling thread is one of the workers; when `start` (a
// plain std::thread when empty) cannot make the others, the jobs are shared by those
// it made, at worst done on the calling thread alone. The observer's calls come from
// the worker threads, one at a time. Returns the number of failed jobs.
int RunBatch(const QList<TBatchJob> &jobs, TOutputKind kind, const TConvertSettings &settings,
             int workers, const TBatchObserver &observer, const TThreadStart &start = {});

} // namespace convert
