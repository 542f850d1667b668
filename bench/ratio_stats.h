/* Order statistics of the ratio benchmarks' samples. */
#ifndef BRIZEL_BENCH_RATIO_STATS_H
#define BRIZEL_BENCH_RATIO_STATS_H

#include <algorithm>
#include <cstdio>
#include <vector>

/* Sorts its own copy, so the caller's order stays. The rank is rounded to nearest, without
   interpolation: ten samples at q 0.5 give 4.5 + 0.5 = 5, the upper middle one. */
inline double ratio_quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(q * (double)(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

/* "name: median (p10..p90)" */
inline void ratio_print(const char *name, const std::vector<double> &v, const char *unit)
{
    printf("  %-34s %10.1f %s  (p10 %.1f .. p90 %.1f, n=%zu)\n", name, ratio_quantile(v, 0.5),
           unit, ratio_quantile(v, 0.1), ratio_quantile(v, 0.9), v.size());
}

#endif
