/*
 * Holds the records of each run, and of two shards merged, against one expected text; a failed run
 * ends the check, while differing records let the later runs go on.
 */
#include "RedividuzaRuns.h"

#include <gtest/gtest.h>

namespace testkit {

void expectSameRecords(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& runs,
                       const std::string& suffix,
                       const std::function<DriverRun(const std::string&, const std::string&, const std::string&)>& call,
                       const std::function<std::string(const std::string&)>& body, const std::string& expected) {
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = "run" + std::to_string(i) + suffix;
        const DriverRun r = call(runs[i].first, runs[i].second, out);
        ASSERT_EQ(r.status, 0) << runs[i].first << "\n" << r.err;
        EXPECT_EQ(body(out), expected) << runs[i].first << " " << runs[i].second;
    }
    // The second shard starts one base after the first ends (50123 + 1 = 50124), so none is
    // skipped or covered twice.
    ASSERT_EQ(call("-t 4 --shard chr1:1-50123", "", "p1" + suffix).status, 0);
    ASSERT_EQ(call("-t 4 --shard chr1:50124-200000", "", "p2" + suffix).status, 0);
    // The names are relative, so `call` must have written both shard outputs into `dir`.
    const std::string merge = "--algo Redividuza --merge merged" + suffix + " p1" + suffix + " p2" + suffix;
    const DriverRun merged = runDriver(dir, merge);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(body("merged" + suffix), expected);
}

}  // namespace testkit
