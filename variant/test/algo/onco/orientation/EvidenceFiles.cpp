/*
 * Turns evidence files into histogram cells or raw alt rows, both in file order, which the tests'
 * sequence comparisons rely on.
 */
#include "EvidenceFiles.h"

#include "support/DriverRun.h"
#include "support/TestSupport.h"

std::vector<HistogramCell> histogramCells(const std::string& path) {
    std::vector<HistogramCell> cells;
    std::vector<std::string> keys;
    for (const std::string& line : testkit::splitText(testkit::readFile(path), '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = testkit::splitText(line, '\t');
        if (f[0] == "depth") {
            // The "depth" label stays at index 0 so keys line up with data fields: under "depth,
            // AAA, AAC", row "12, 0, 3" yields only {AAC, 12, 3}.
            keys = f;
            continue;
        }
        for (size_t i = 1; i < f.size(); ++i) {
            if (f[i] != "0") cells.push_back({keys.at(i), std::stoi(f[0]), std::stoll(f[i])});
        }
    }
    return cells;
}

std::vector<std::string> altTableRows(const std::string& path) {
    std::vector<std::string> rows;
    for (const std::string& line : testkit::splitText(testkit::readFile(path), '\n')) {
        // The tab is part of the eight characters compared, so only the column header matches.
        if (line.empty() || line[0] == '#' || line.compare(0, 8, "context\t") == 0) continue;
        rows.push_back(line);
    }
    return rows;
}
