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

// A picture to convert, and where its output goes.
struct TBatchSource {
    QString input;
    QString name; // its output's path under the output folder, before the extension
};

struct TBatchSources {
    QList<TBatchSource> pictures;
    int skipped = 0; // files under a folder given that are not pictures
};

// The inputs as given, named by their file name, each folder among them replaced by the
// pictures under it (subfolders included, hidden files and folders left out, in order of
// their paths), named by their path under it. A picture is a file whose extension a kind
// of the registry claims; other files under a folder are skipped and counted, while a
// file given by itself is always converted (and fails as the reader says). Raises
// ENoPictures, before anything is converted, for a folder without any picture.
TBatchSources ExpandInputs(const QStringList &inputs);

// Names each picture's output in `outDir`: its name with the last extension (the
// registry's rule) replaced by png or xyz. A picture whose output an earlier one already
// takes gets no job and a failure in `clashes` (when given) naming that earlier input, so
// no file is written twice. With `ignoreCase` (Platform::IgnoresCase of the folder),
// names that differ only in case are one output, as the file system takes them.
QList<TBatchJob> PlanBatch(const QList<TBatchSource> &pictures, const QString &outDir,
                           TOutputKind kind, bool ignoreCase, QList<TBatchFailure> *clashes);
// The same for files given by themselves, named by their file names.
QList<TBatchJob> PlanBatch(const QStringList &inputs, const QString &outDir, TOutputKind kind,
                           bool ignoreCase, QList<TBatchFailure> *clashes);

struct TBatchObserver {
    std::function<void(int done, int total)> progress; // after each file, failed or not
    std::function<void(const TBatchFailure &)> failure;
};

// Starts one worker thread; raises std::system_error when the system has none to give.
using TThreadStart = std::function<std::thread(std::function<void()> work)>;

// Converts every job with ConvertFile on `workers` threads (0: one per core), making the
// folders its output needs; a failure stops only its own file. The calling thread is one of the
// workers; when `start` (a plain std::thread when empty) cannot make the others, the jobs are
// shared by those it made, at worst done on the calling thread alone. The observer's calls come
// from the worker threads, one at a time. Returns the number of failed jobs.
int RunBatch(const QList<TBatchJob> &jobs, TOutputKind kind, const TConvertSettings &settings,
             int workers, const TBatchObserver &observer, const TThreadStart &start = {});

// The palette every output of a batch takes with --shared-palette (entry 0 for the
// see-through pixels, of a colour no other entry has: the key's when it is one colour):
// the visible colours of all the inputs (settings.key applied) as they are when they fit
// in the other settings.reduction.colours - 1 entries, in order of first appearance with
// the jobs in their order; otherwise libimagequant's palette for all their pixels
// together. Reads each input once, on `workers` threads as RunBatch; an input that fails
// (as it would in ConvertFile) is reported to observer.failure and its index added to
// `failed`, for the caller to leave out. The colours are counted in bounded memory,
// whatever the number of inputs: at most 2^18 colours (an 8 MiB table) per worker and
// as many in their sum; past that, the colours lose their lowest bits, a bit per channel
// at a time, until they fit. Raises EReductionFailed when libimagequant fails.
QList<QRgb> SharedPalette(const QList<TBatchJob> &jobs, TOutputKind kind,
                          const TConvertSettings &settings, int workers,
                          const TBatchObserver &observer, QList<int> *failed,
                          const TThreadStart &start = {});

} // namespace convert
