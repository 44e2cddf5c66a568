#include "batch.h"

#include "convert_exceptions.h"
#include "convert_texts.h"
#include "exception.h"
#include "picture.h"
#include "picture_source.h"
#include "platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace convert {

namespace {

// A file name or path without its last extension (the registry's rule).
QString WithoutExtension(QString name)
{
    const QString old = TPicture::FileExtension(name);
    if (!old.isEmpty() || name.endsWith(QLatin1Char('.')))
        name.chop(old.size() + 1);
    return name;
}

// Runs body(job, worker) for every job on `workers` threads (0: one per core), the
// calling thread being worker 0; when `start` cannot make the others, the jobs are
// shared by those it made.
void ForEachJob(int total, int workers, const TThreadStart &start,
                const std::function<void(int job, int worker)> &body)
{
    if (workers <= 0)
        workers = int(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::max(1, std::min(workers, total));
    std::atomic<int> next{0};
    auto work = [&](int worker) {
    // Every core already runs a worker: the quantiser's own threads would only
    // wait for each other (libgomp spins while it waits).
#ifdef _OPENMP
        omp_set_num_threads(1);
#endif
        for (int i; (i = next.fetch_add(1)) < total;)
            body(i, worker);
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(size_t(workers - 1));
        for (int t = 1; t < workers; ++t)
            threads.push_back(start ? start([&work, t] { work(t); }) : std::thread(work, t));
    } catch (const std::system_error &) {
        // Out of threads (or of memory for one): the workers already running, and this
        // thread, share the jobs between them. Leaving here instead would destroy
        // running threads unjoined, which ends the process.
    } catch (const std::bad_alloc &) {
    }
    work(0);
    for (std::thread &t : threads)
        t.join();
}

// Colour counts in a table of fixed size (MaxColours colours at most, half its slots):
// past that, every colour loses its lowest bit per channel, the colours that become one
// adding up, until they fit. libimagequant does the same for one large picture.
class TColourCounts {
public:
    static constexpr size_t MaxColours = size_t(1) << 18;

    void Add(uint32_t rgb, uint64_t count)
    {
        if (slots_.empty())
            slots_.resize(Slots);
        Insert(Coarse(rgb), count);
        while (size_ > MaxColours)
            Coarsen();
    }

    // Adds another's counts. The result is the same whatever the order of the adding:
    // each count goes to its colour at the coarsest level either needed, and coarsening
    // goes on from there only while the colours do not fit.
    void Add(const TColourCounts &other)
    {
        while (dropped_ < other.dropped_)
            Coarsen();
        for (const Slot &s : other.slots_)
            if (s.count)
                Add(s.rgb, s.count);
    }

    // Every colour and its count, by colour.
    std::vector<TColourCount> Sorted() const
    {
        std::vector<TColourCount> out;
        out.reserve(size_);
        for (const Slot &s : slots_)
            if (s.count)
                out.push_back({s.rgb, s.count});
        std::sort(out.begin(), out.end(),
                  [](const TColourCount &a, const TColourCount &b) { return a.rgb < b.rgb; });
        return out;
    }

private:
    static constexpr size_t Slots = MaxColours * 2;
    struct Slot {
        uint32_t rgb = 0;
        uint64_t count = 0; // 0: a free slot
    };

    // The colour with the dropped bits set to the middle of what they stood for.
    uint32_t Coarse(uint32_t rgb) const
    {
        if (dropped_ == 0)
            return rgb;
        const uint32_t low = 0x010101u * ((1u << dropped_) - 1);
        const uint32_t middle = 0x010101u * (1u << (dropped_ - 1));
        return (rgb & ~low & 0xffffffu) | middle;
    }

    void Insert(uint32_t rgb, uint64_t count)
    {
        size_t i = (rgb * 2654435761u) & (Slots - 1);
        while (slots_[i].count && slots_[i].rgb != rgb)
            i = (i + 1) & (Slots - 1);
        if (!slots_[i].count) {
            slots_[i].rgb = rgb;
            ++size_;
        }
        slots_[i].count += count;
    }

    void Coarsen()
    {
        ++dropped_;
        std::vector<Slot> old(Slots);
        old.swap(slots_);
        size_ = 0;
        for (const Slot &s : old)
            if (s.count)
                Insert(Coarse(s.rgb), s.count);
    }

    std::vector<Slot> slots_; // allocated on the first colour
    size_t size_ = 0;
    int dropped_ = 0; // low bits dropped per channel
};

// The first appearance of each colour of a set whose colours fit in one palette: the
// smallest (job, place in that job's picture) wherever it was met, so that the order is
// the same whichever worker met it first.
struct TFirstSeen {
    std::mutex lock;
    QHash<uint32_t, std::pair<int, int>> colours;
    bool tooMany = false;
};

} // namespace

TBatchSources ExpandInputs(const QStringList &inputs)
{
    TBatchSources sources;
    for (const QString &input : inputs) {
        const QFileInfo info(input);
        if (!info.isDir()) {
            sources.pictures.append({input, WithoutExtension(info.fileName())});
            continue;
        }
        // Paths as the user wrote the folder, names from its own path on.
        QList<std::pair<QString, QString>> found; // name under the folder, path
        const QDir root(info.absoluteFilePath());
        QDirIterator it(input, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            found.append({root.relativeFilePath(QFileInfo(path).absoluteFilePath()), path});
        }
        std::sort(found.begin(), found.end());
        const qsizetype before = sources.pictures.size();
        for (const auto &[relative, path] : found) {
            if (!TFileFormatsList::Instance().FindExt(TPicture::FileExtension(relative))) {
                ++sources.skipped;
                continue;
            }
            sources.pictures.append({path, WithoutExtension(relative)});
        }
        if (sources.pictures.size() == before)
            throw ENoPictures(input);
    }
    return sources;
}

QList<TBatchJob> PlanBatch(const QList<TBatchSource> &pictures, const QString &outDir,
                           TOutputKind kind, bool ignoreCase, QList<TBatchFailure> *clashes)
{
    const QString extension =
        kind == TOutputKind::Png ? QStringLiteral("png") : QStringLiteral("xyz");
    const QDir dir(outDir);
    QHash<QString, QString> taken; // output (its case key when case is ignored) -> its input
    QList<TBatchJob> jobs;
    for (const TBatchSource &picture : pictures) {
        const QString output = dir.filePath(picture.name + QLatin1Char('.') + extension);
        const QString key = ignoreCase ? Platform::CaseKey(output) : output;
        if (const auto it = taken.constFind(key); it != taken.constEnd()) {
            if (clashes)
                clashes->append({picture.input, ConvertTexts::SameOutput.arg(output, *it)});
            continue;
        }
        taken.insert(key, picture.input);
        jobs.append({picture.input, output});
    }
    return jobs;
}

QList<TBatchJob> PlanBatch(const QStringList &inputs, const QString &outDir, TOutputKind kind,
                           bool ignoreCase, QList<TBatchFailure> *clashes)
{
    QList<TBatchSource> pictures;
    for (const QString &input : inputs)
        pictures.append({input, WithoutExtension(QFileInfo(input).fileName())});
    return PlanBatch(pictures, outDir, kind, ignoreCase, clashes);
}

int RunBatch(const QList<TBatchJob> &jobs, TOutputKind kind, const TConvertSettings &settings,
             int workers, const TBatchObserver &observer, const TThreadStart &start)
{
    const int total = int(jobs.size());
    std::mutex report;
    int done = 0, failed = 0;
    ForEachJob(total, workers, start, [&](int i, int) {
        QString message;
        bool ok = false;
        try {
            const QString folder = QFileInfo(jobs[i].output).path();
            if (!QDir().mkpath(folder))
                throw ECannotCreateFolder(folder);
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
    });
    return failed;
}

QList<QRgb> SharedPalette(const QList<TBatchJob> &jobs, TOutputKind kind,
                          const TConvertSettings &settings, int workers,
                          const TBatchObserver &observer, QList<int> *failed,
                          const TThreadStart &start)
{
    const int visibleEntries = settings.reduction.colours - 1;
    const int total = int(jobs.size());
    std::vector<TColourCounts> counts(size_t(std::max(
        1, std::min(workers > 0 ? workers : int(std::max(1u, std::thread::hardware_concurrency())),
                    total))));
    TFirstSeen first;
    std::mutex report;
    QList<int> failures;
    ForEachJob(total, int(counts.size()), start, [&](int i, int worker) {
        try {
            const TPicture picture = LoadPicture(jobs[i].input, false, settings.metafileSizing);
            CheckFits(*picture.Graphic(), kind, jobs[i].input);
            const QImage own = OwnPalette(*picture.Graphic());
            // This picture's colours in order of first appearance, while they may still fit.
            QSet<uint32_t> met;
            QList<uint32_t> order;
            TColourCounts &theirs = counts[size_t(worker)];
            ForEachVisible(ConverterPixels(*picture.Graphic(), own), settings.key,
                           [&](uint32_t rgb) {
                               theirs.Add(rgb, 1);
                               if (order.size() <= visibleEntries && !met.contains(rgb)) {
                                   met.insert(rgb);
                                   order.append(rgb);
                               }
                           });
            const std::lock_guard lock(first.lock);
            if (first.tooMany || order.size() > visibleEntries) {
                first.tooMany = true;
                first.colours.clear();
                return;
            }
            for (int k = 0; k < order.size(); ++k) {
                const std::pair<int, int> here{i, k};
                auto it = first.colours.find(order[k]);
                if (it == first.colours.end())
                    first.colours.insert(order[k], here);
                else if (here < *it)
                    *it = here;
            }
            if (first.colours.size() > visibleEntries) {
                first.tooMany = true;
                first.colours.clear();
            }
        } catch (...) {
            const QString message = FailureText(std::current_exception());
            const std::lock_guard lock(report);
            failures.append(i);
            if (observer.failure)
                observer.failure({jobs[i].input, message});
        }
    });
    std::sort(failures.begin(), failures.end());
    if (failed)
        *failed = failures;

    QList<QRgb> table{0};
    if (!first.tooMany) {
        std::vector<std::pair<std::pair<int, int>, uint32_t>> seen;
        for (auto it = first.colours.cbegin(); it != first.colours.cend(); ++it)
            seen.push_back({it.value(), it.key()});
        std::sort(seen.begin(), seen.end());
        for (const auto &s : seen)
            table.append(0xff000000u | s.second);
    } else {
        for (size_t w = 1; w < counts.size(); ++w)
            counts[0].Add(counts[w]);
        table += PaletteForCounts(counts[0].Sorted(), visibleEntries);
    }
    // A palette needs a visible entry even when no input has a visible pixel.
    if (table.size() < 2)
        table.append(qRgb(0, 0, 0));
    const std::optional<QRgb> key = settings.key && !settings.key->corner
                                        ? std::optional<QRgb>(settings.key->colour)
                                        : std::nullopt;
    table[0] = SeeThroughColour(table, 1, key);
    return table;
}

} // namespace convert
