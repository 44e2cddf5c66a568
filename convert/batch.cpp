#include "batch.h"

#include "convert_texts.h"
#include "exception.h"
#include "picture.h"
#include "platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace convert {

QList<TBatchJob> PlanBatch(const QStringList &inputs, const QString &outDir, TOutputKind kind,
                           bool ignoreCase, QList<TBatchFailure> *clashes)
{
    const QString extension =
        kind == TOutputKind::Png ? QStringLiteral("png") : QStringLiteral("xyz");
    const QDir dir(outDir);
    QHash<QString, QString> taken; // output (its case key when case is ignored) -> its input
    QList<TBatchJob> jobs;
    for (const QString &input : inputs) {
        QString name = QFileInfo(input).fileName();
        const QString old = TPicture::FileExtension(name);
        if (!old.isEmpty() || name.endsWith(QLatin1Char('.')))
            name.chop(old.size() + 1);
        const QString output = dir.filePath(name + QLatin1Char('.') + extension);
        const QString key = ignoreCase ? Platform::CaseKey(output) : output;
        if (const auto it = taken.constFind(key); it != taken.constEnd()) {
            if (clashes)
                clashes->append({input, ConvertTexts::SameOutput.arg(output, *it)});
            continue;
        }
        taken.insert(key, input);
        jobs.append({input, output});
    }
    return jobs;
}

int RunBatch(const QList<TBatchJob> &jobs, TOutputKind kind, const TConvertSettings &settings,
             int workers, const TBatchObserver &observer, const TThreadStart &start)
{
    const int total = int(jobs.size());
    if (workers <= 0)
        workers = int(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min(workers, total);

    std::atomic<int> next{0};
    std::mutex report;
    int done = 0, failed = 0;
    auto work = [&] {
    // Every core already runs a worker: the quantiser's own threads would only
    // wait for each other (libgomp spins while it waits).
#ifdef _OPENMP
        omp_set_num_threads(1);
#endif
        for (int i; (i = next.fetch_add(1)) < total;) {
            QString message;
            bool ok = false;
            try {
                ConvertFile(jobs[i].input, jobs[i].output, kind, settings);
                ok = true;
            } catch (...) {
                message = FailureText(std::current_exception());
            }
            const std::lock_guard lock(report);
            ++done;
            if (!ok) {
                ++failed;
                if (observer.failure)
                    observer.failure({jobs[i].input, message});
            }
            if (observer.progress)
                observer.progress(done, total);
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(size_t(std::max(workers - 1, 0)));
        for (int t = 1; t < workers; ++t)
            threads.push_back(start ? start(work) : std::thread(work));
    } catch (const std::system_error &) {
        // Out of threads (or of memory for one): the workers already running, and this
        // thread, share the jobs between them. Leaving here instead would destroy
        // running threads unjoined, which ends the process.
    } catch (const std::bad_alloc &) {
    }
    work();
    for (std::thread &t : threads)
        t.join();
    return failed;
}

} // namespace convert
