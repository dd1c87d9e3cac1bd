/*
 * Turns VCF text and base counts into a contamination estimate with its interval. The two text
 * tests decide whether a site counts and which allele is the minor one; SiteCurve then sums one
 * log-likelihood term per base over the grid. Once such curves are added up, normaliseWeights
 * makes weights of the sums and returns the peak, which contaminationInterval needs as its
 * starting point. SiteCurve is the one piece with changing state and has to be reset for each site
 * before bases are added.
 */
#include "algo/onco/contamination/assessment/ContaminationEstimate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"

bool parsePopulationInfo(const char* info, const std::string& population, PopulationSite& site) {
    if (population.empty()) return false;
    const char* from = info;
    const char* open = nullptr;
    while (true) {
        const char* name = strstr(from, population.c_str());
        if (!name) return false;
        open = strchr(name + population.size(), '{');
        if (!open) return false;
        if (open - (name + population.size()) == 1) break;
        from = open + 1;
    }
    const char* close = strchr(open, '}');
    const char* comma = strchr(open, ',');
    const char* equals = strchr(open, '=');
    if (!close || !comma || !equals) return false;
    char* numberEnd = nullptr;
    const double v = strtod(equals + 1, &numberEnd);
    // Written as a negated range test so that NaN, which strtod accepts, is refused too.
    if (numberEnd == equals + 1 || !(v >= 0.0 && v <= 1.0)) return false;
    const char a = open[1], b = comma[1];
    // For "CEU={G=0.27,A=0.73}" v is 0.27, so G is the minor allele, A the major one and maf 0.27.
    // At exactly 0.5 the first letter counts as minor.
    if (v > 0.5) {
        site = {a, b, 1 - v};
    } else {
        site = {b, a, v};
    }
    return true;
}

bool isHomAltGenotype(const char* format, const char* samples) {
    // Index of the first "GT" key.
    int32_t index = 0;
    const char* key = format;
    while (true) {
        const char* stop = strchr(key, ':');
        const size_t length = stop ? size_t(stop - key) : strlen(key);
        if (length == 2 && key[0] == 'G' && key[1] == 'T') break;
        if (!stop) return false;
        key = stop + 1;
        ++index;
    }
    const char* column = samples;
    const char* columnEnd = strchr(column, '\t');
    if (!columnEnd) columnEnd = column + strlen(column);
    const char* item = column;
    for (int32_t i = 0; i < index; ++i) {
        // The search is bounded by the column's end, so a sample with fewer fields than FORMAT
        // fails here and does not borrow a field from the next sample.
        const char* stop = static_cast<const char*>(memchr(item, ':', size_t(columnEnd - item)));
        if (!stop) return false;
        item = stop + 1;
    }
    const char* stop = static_cast<const char*>(memchr(item, ':', size_t(columnEnd - item)));
    const size_t length = size_t((stop ? stop : columnEnd) - item);
    // An exact match: "0/1", the phased "1|1" and longer texts are refused.
    return length == 3 && memcmp(item, "1/1", 3) == 0;
}

int32_t contaminationGridSize(double precision) {
    // A precision of 0.1 gives 1001 points, one of 3 gives 34 + 1 = 35; it must be above zero.
    return int32_t(std::ceil(100 / precision)) + 1;
}

double gridPercent(int32_t n, size_t j) {
    return double(int64_t(n) - int64_t(j)) * 100 / n;
}

double majorAboveHalf(uint64_t mismatching, uint64_t matching) {
    // With 3 major and 0 minor bases this is 1 - 0.5^4 = 0.9375; without any base it is 0.5.
    return 1 - regularizedIncompleteBeta(double(mismatching) + 1, double(matching) + 1, 0.5);
}

double qualityErrorProbability(uint8_t qual) {
    static const std::vector<double> table = [] {
        std::vector<double> t(257);
        for (int q = 0; q <= 256; ++q) t[size_t(q)] = tenToThe(q / -10.0);
        return t;
    }();
    return table[qual];
}

void SiteCurve::reset(int32_t n, double maf) {
    // An empty slot means "not computed", so just the slots in used_ need clearing, which keeps
    // their memory for the next site.
    for (uint16_t slot : used_) cache_[slot].clear();
    used_.clear();
    n_ = n;
    maf_ = maf;
    if (cache_.size() < 512) cache_.resize(512);
}

const std::vector<double>& SiteCurve::terms(uint8_t qual, bool minor) {
    const auto slot = uint16_t(qual * 2 + (minor ? 1 : 0));
    std::vector<double>& t = cache_[slot];
    if (!t.empty()) return t;
    used_.push_back(slot);
    t.resize(size_t(n_));
    const double e = qualityErrorProbability(qual), f = maf_;
    for (int32_t j = 0; j < n_; ++j) {
        // `a` is the foreign share, from 1 at j = 0 down to 1 / n at the last point. A foreign
        // base is the minor allele with probability f, the sample's own is taken as always minor,
        // and an error falls on each of the three other bases with e / 3.
        const double a = 1 - double(j) / n_;
        t[size_t(j)] = minor ? std::log(a * (e / 3 * (1 - f) + f * (1 - e)) + (1 - a) * (1 - e))
                             : std::log(a * ((1 - e) * (1 - f) + f * e / 3) + (1 - a) * e / 3);
    }
    return t;
}

void SiteCurve::addBase(uint8_t qual, bool minor, std::vector<double>& bins) {
    const std::vector<double>& t = terms(qual, minor);
    for (size_t j = 0; j < t.size(); ++j) bins[j] += t[j];
}

double SiteCurve::popFitTerm(uint8_t qual, bool minor) const {
    const double e = qualityErrorProbability(qual);
    return minor ? std::log(e) : std::log(maf_ + e);
}

size_t trimLimit(size_t count, double trimFrac) {
    // Rounds down: at 0.01, 150 records allow one to be trimmed and 99 allow none.
    return size_t(std::floor(double(count) * trimFrac));
}

size_t normaliseWeights(std::vector<double>& sums, double& total) {
    size_t m = 0;
    for (size_t j = 1; j < sums.size(); ++j)
        if (sums[j] > sums[m]) m = j;
    const double top = sums[m];
    total = 0;
    for (double& s : sums) {
        // Taking off the largest sum first makes the top weight 1; large negative sums would
        // otherwise all underflow to 0 and leave a zero total to divide by.
        s = tenToThe(s - top);
        total += s;
    }
    for (double& s : sums) s /= total;
    return m;
}

GridInterval contaminationInterval(const std::vector<double>& w, size_t m) {
    const double level = 0.95;
    // A peak that holds the level alone still gets an interval one step wide, so the grid needs at
    // least two points.
    if (w[m] >= level) return m > 0 ? GridInterval{m - 1, m} : GridInterval{0, 1};
    GridInterval r{m, m};
    double mass = w[m];
    const size_t last = w.size() - 1;
    while (mass < level) {
        if (r.lo == 0 && r.hi == last) throw RuntimeError("error in compute contanmination error bar");
        // Once one end sits at the grid's edge, just the other can move; the throw above covers
        // both ends being there with too little mass.
        if (r.lo == 0) {
            mass += w[++r.hi];
        } else if (r.hi == last) {
            mass += w[--r.lo];
        } else if (w[r.lo] >= w[r.hi]) {
            mass += w[--r.lo];
        } else {
            mass += w[++r.hi];
        }
    }
    return r;
}
