/*
 * Parses comma-separated rows and per-line weights into flat arrays, then scores predicted
 * probabilities against them. Row r of the predictions, labels and weights must describe the same
 * sample, since testMetrics joins them by index alone.
 */
#include "algo/vmodel/gbdt/GbdtTestRows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/TestSupport.h"

GbdtTestRows readTestRows(const std::string& path) {
    GbdtTestRows m;
    const std::string text = testkit::readFile(path);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        // Starts at -1 so that the label is not counted: "2,0.5,7" gives label 2, two values and
        // cols 2.
        int32_t cols = -1;
        for (size_t p = at; p < end; ++cols) {
            const size_t c = std::min(text.find(',', p), end);
            const double x = strtod(text.substr(p, c - p).c_str(), nullptr);
            if (cols < 0)
                m.labels.push_back(int32_t(x));
            else
                m.values.push_back(x);
            p = c + 1;
        }
        m.cols = cols;
        ++m.rows;
        at = end + 1;
    }
    return m;
}

std::vector<float> readTestWeights(const std::string& path) {
    std::vector<float> w;
    const std::string text = testkit::readFile(path);
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) w.push_back(strtof(text.c_str() + at, nullptr));
    return w;
}

std::vector<double> testMetrics(const std::vector<double>& p, const GbdtTestRows& rows, const std::vector<float>& w) {
    double loss = 0, error = 0, total = 0;
    for (int64_t r = 0; r < rows.rows; ++r) {
        const double* q = p.data() + r * 4;
        const int32_t top = int32_t(std::max_element(q, q + 4) - q);
        total += w[size_t(r)];
        // The floor keeps a zero probability finite, at about 34.5 times the row's weight. Labels
        // must be 0 to 3, as they index q directly.
        loss -= w[size_t(r)] * std::log(std::max(q[rows.labels[size_t(r)]], 1e-15));
        error += top == rows.labels[size_t(r)] ? 0 : w[size_t(r)];
    }
    return {loss / total, error / total};
}
