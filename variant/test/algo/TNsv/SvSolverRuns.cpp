/*
 * Builds the command lines that take a simulated set from evidence to scored calls. Evidence
 * collection leaves fixed file names in a directory, the solver run reads those same names, and
 * the two checks work on the VCF it writes. The directory is the only state shared between the
 * steps, so they must run in that order.
 */
#include "algo/TNsv/SvSolverRuns.h"

#include <iostream>

namespace svtest {

std::string simInputs(const std::string& sim) {
    return " -r " + sim + "/ref.fa -i " + sim + "/tumor.bam -i " + sim + "/normal.bam";
}

bool collectEvidence(const std::string& dir, const std::string& sim) {
    const testkit::DriverRun r =
        testkit::runDriver(dir, "-t 8" + simInputs(sim) +
                                    " --algo TNsv --tumor_sample tumor --normal_sample normal --data_tmp_output "
                                    "data.vcf.gz --mate_tmp_output mate.vcf.gz ev");
    // A failed run is reported but does not stop the function: the pre file is still made, and
    // only the return value tells.
    if (r.status != 0) std::cerr << r.err;
    testkit::shellIn(dir,
                     "printf '##fileformat=VCFv4.2\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\tFORMAT\\t"
                     "tumor\\tnormal\\n' | bgzip > pre.vcf.gz && tabix -p vcf pre.vcf.gz");
    return r.status == 0;
}

testkit::DriverRun runSolver(const std::string& dir, const std::string& sim, const std::string& driverOptions,
                             const std::string& options, const std::string& out) {
    return testkit::runDriver(dir, driverOptions + simInputs(sim) +
                                       " --algo Kelvano --sv_solver --pre_output pre.vcf.gz --sv_data_tmp_output "
                                       "data.vcf.gz --sv_mate_tmp_output mate.vcf.gz --tumor_sample tumor "
                                       "--normal_sample normal " +
                                       options + " " + out);
}

std::string svScore(const std::string& dir, const std::string& sim, const std::string& calls,
                    const std::string& classes, const std::string& path) {
    std::string expr = "d";
    // Turns a path into Python subscripts: "a.b" becomes d['a']['b'].
    for (const std::string& key : testkit::splitText(path, '.')) expr += "['" + key + "']";
    // The pipeline's status is that of its last command, so a missing key or unparsable scorer
    // output makes the second Python fail and "none" is printed.
    return testkit::shellIn(dir, "/usr/bin/python3 " + std::string(SV_SCORE) + " " + sim + "/sv.vcf.gz " + calls +
                                     " --json --classes " + classes +
                                     " | /usr/bin/python3 -c \"import json,sys; d=json.load(sys.stdin); "
                                     "print(" +
                                     expr + ")\" 2>/dev/null || echo none");
}

std::string referenceMismatches(const std::string& dir, const std::string& sim, const std::string& calls) {
    // grep drops the closing "Lines" summary that bcftools prints even without mismatches; `||
    // true` covers grep's exit status 1 when nothing is left.
    return testkit::shellIn(dir, "bcftools norm -c w -f " + sim + "/ref.fa " + calls +
                                     " -o /dev/null 2>&1 | grep -v '^Lines[[:space:]]' || true");
}

}  // namespace svtest
