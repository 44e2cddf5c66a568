#pragma once

// Timing a piece of the program against its reference on a shared, noisy machine: the two
// run alternately, round after round (the order swapped every round, so neither always
// finds the caches the other warmed), and each round gives one ratio of two times taken
// seconds apart. Load that comes and goes then weighs on both sides of a ratio alike;
// the median of the ratios is the figure, and their quartiles say how far to trust it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The CPU time this thread has taken: what a measurement on a busy machine can rely on.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The value at fraction q (0 to 1) of the sorted values, interpolated between neighbours.
inline double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = q * double(values.size() - 1);
    const size_t below = size_t(at);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - double(below));
}

inline double Median(const std::vector<double> &values)
{
    return Quantile(values, 0.5);
}

// Milliseconds one call of `work` takes.
inline double Milliseconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

struct TComparison {
    std::vector<double> reference; // ms, one per round
    std::vector<double> subject;   // ms, one per round
    std::vector<double> ratios;    // subject / reference, one per round

    void Add(double referenceMs, double subjectMs)
    {
        reference.push_back(referenceMs);
        subject.push_back(subjectMs);
        ratios.push_back(subjectMs / std::max(referenceMs, 1e-9));
    }
    double Ratio() const { return Median(ratios); }
    double Low() const { return Quantile(ratios, 0.25); }
    double High() const { return Quantile(ratios, 0.75); }
    // "1.03 (0.99-1.06)": the median ratio and its interquartile range.
    std::string RatioText() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Ratio(), Low(), High());
        return text;
    }
};

// One untimed round of each to warm up, then `rounds` interleaved timed rounds.
inline TComparison Interleave(int rounds, const std::function<void()> &reference,
                              const std::function<void()> &subject)
{
    reference();
    subject();
    TComparison c;
    for (int i = 0; i < rounds; ++i) {
        double r = 0, s = 0;
        if (i % 2) {
            s = Milliseconds(subject);
            r = Milliseconds(reference);
        } else {
            r = Milliseconds(reference);
            s = Milliseconds(subject);
        }
        c.Add(r, s);
    }
    return c;
}

// The rounds a benchmark runs: its first argument when given (at least 3), else `fallback`.
inline int Rounds(int argc, char **argv, int fallback)
{
    return argc > 1 ? std::max(3, std::atoi(argv[1])) : fallback;
}

// The legend every benchmark prints once above its table.
inline void PrintLegend(int rounds)
{
    std::printf("%d interleaved rounds; times are medians in ms; ratio = median of the rounds' "
                "ratios (interquartile range)\n",
                rounds);
}

} // namespace bench
