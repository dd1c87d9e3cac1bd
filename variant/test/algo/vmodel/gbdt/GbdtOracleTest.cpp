// GbdtModel against gbdt_oracle.py on 200 generated models over one seeded
// 10,000-row matrix of NaN, infinities, signed zeros, tiny values, values on
// and beside the thresholds, and categories inside and outside the sets.
#include <cmath>
#include <cstring>
#include <memory>

#include "algo/vmodel/gbdt/GbdtModel.h"
#include "base/ThreadCoop.h"
#include "support/TestSupport.h"

namespace {

constexpr int MODELS = 200;
constexpr int ROWS = 10000;
// Columns of the oracle's matrix; a model reads the first ones.
constexpr int MATRIX_COLUMNS = 12;

// The file is taken as bare doubles in this machine's byte order, with no header. The integer
// division drops a partial value at the end: 20 bytes give two doubles.
std::vector<double> readDoubles(const std::string& path) {
    const std::string bytes = testkit::readFile(path);
    std::vector<double> values(bytes.size() / sizeof(double));
    memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

// One model with its inputs and the oracle's answers. The rows are row-major and already cut to
// the model's feature count; proba stays empty unless the model is multiclass.
struct Generated {
    std::string text;
    std::unique_ptr<GbdtModel> model;
    std::vector<double> rows;
    std::vector<double> raw;
    std::vector<double> proba;
};

class OracleModels : public ::testing::Test {
protected:
    // Runs the oracle once for the whole suite, since generating and predicting 200 models is
    // shared by the tests. An early return leaves models_ null, which SetUp turns into a failure
    // rather than a skip.
    static void SetUpTestSuite() {
        const char* source = getenv("VARIANT_SOURCE_DIR");
        if (!source || !testkit::haveTool(testkit::PYTHON)) return;
        dir_ = new testkit::TempDir;
        const std::string oracle =
            std::string("/usr/bin/python3 ") + source + "/variant/test/algo/vmodel/gbdt/gbdt_oracle.py ";
        ASSERT_EQ(testkit::runCommand(oracle + "generate --seed 124 --count " + std::to_string(MODELS) + " --rows " +
                                      std::to_string(ROWS) + " " + dir_->path())
                      .status,
                  0);
        ASSERT_EQ(testkit::runCommand(oracle + "predict " + dir_->path()).status, 0);
        const std::vector<double> matrix = readDoubles(dir_->file("matrix.bin"));
        // Checked before any slicing, because the copies below index 10,000 x 12 = 120,000 values
        // without further bounds checks.
        ASSERT_EQ(matrix.size(), size_t(ROWS) * MATRIX_COLUMNS);
        models_ = new std::vector<Generated>(MODELS);
        for (int i = 0; i < MODELS; ++i) {
            char name[16];
            snprintf(name, sizeof name, "%03d", i);
            Generated& g = (*models_)[size_t(i)];
            g.text = testkit::readFile(dir_->file("model_" + std::string(name) + ".txt"));
            g.model = std::make_unique<GbdtModel>(GbdtModel::parse(g.text));
            // Takes the leading columns of each matrix row, so the stride stays 12 while the width
            // follows the model. With 5 features, row 2 is copied from elements 24 to 28.
            const auto cols = size_t(g.model->numFeatures());
            for (size_t r = 0; r < size_t(ROWS); ++r)
                g.rows.insert(g.rows.end(), matrix.begin() + long(r * MATRIX_COLUMNS),
                              matrix.begin() + long(r * MATRIX_COLUMNS + cols));
            g.raw = readDoubles(dir_->file("raw_" + std::string(name) + ".bin"));
            if (g.model->multiclass()) g.proba = readDoubles(dir_->file("proba_" + std::string(name) + ".bin"));
        }
    }
    static void TearDownTestSuite() {
        delete models_;
        delete dir_;
        models_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!models_) FAIL() << "/usr/bin/python3 is needed for the oracle";
    }

    // The model is separate from g so that a reparsed or shortened one can run on the same rows.
    // It must have as many features as g.model, because that is the row width g.rows was cut to.
    static std::vector<double> predict(const GbdtModel& model, const Generated& g, bool proba,
                                       const GbdtPredictOptions& options = {}) {
        std::vector<double> out(size_t(ROWS) * size_t(model.numOutputs()));
        const GbdtMatrix in{g.rows.data(), ROWS, model.numFeatures()};
        if (proba)
            model.predictProba(in, out.data(), options);
        else
            model.predictRaw(in, out.data(), options);
        return out;
    }

    // Stricter than ==: 0.0 and -0.0 differ here, while NaNs with the same bit pattern are equal.
    static bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    }

    static testkit::TempDir* dir_;
    static std::vector<Generated>* models_;
};

testkit::TempDir* OracleModels::dir_ = nullptr;
std::vector<Generated>* OracleModels::models_ = nullptr;

// The negated <= makes a NaN difference count as a mismatch, which a plain > would let through. At
// most five values are reported per call. The size assertion leaves only this function, so the
// caller's loop goes on to the next model.
void expectClose(const std::vector<double>& expected, const std::vector<double>& actual, int model, const char* what) {
    ASSERT_EQ(expected.size(), actual.size()) << "model " << model << " " << what;
    int shown = 0;
    for (size_t i = 0; i < expected.size() && shown < 5; ++i)
        if (!(std::fabs(expected[i] - actual[i]) <= 1e-12)) {
            ADD_FAILURE() << "model " << model << " " << what << " value " << i << ": oracle " << expected[i]
                          << ", ours " << actual[i];
            ++shown;
        }
}

TEST_F(OracleModels, ScoresAndProbabilitiesMatchTheOracle) {
    for (int i = 0; i < MODELS; ++i) {
        const Generated& g = (*models_)[size_t(i)];
        expectClose(g.raw, predict(*g.model, g, false), i, "raw");
        if (g.model->multiclass()) expectClose(g.proba, predict(*g.model, g, true), i, "probability");
    }
}

TEST_F(OracleModels, WrittenTextPredictsTheSameBitsAndWritesItselfAgain) {
    for (int i = 0; i < MODELS; ++i) {
        const Generated& g = (*models_)[size_t(i)];
        // The second text is compared with the first written one and not with the oracle's, so the
        // writer may format numbers its own way as long as parsing and writing again changes
        // nothing.
        const std::string text = g.model->write();
        const GbdtModel again = GbdtModel::parse(text);
        EXPECT_EQ(again.write(), text) << "model " << i;
        EXPECT_TRUE(sameBits(predict(again, g, false), predict(*g.model, g, false))) << "model " << i;
    }
}

TEST_F(OracleModels, PoolBlocksEqualOneThread) {
    thread_coop pool;
    for (int t = 0; t < 8; ++t) pool.spawn([] {});
    for (int i = 0; i < MODELS; ++i) {
        const Generated& g = (*models_)[size_t(i)];
        // 333 does not divide 10,000: thirty blocks of that size cover 9,990 rows and leave 10, so
        // a short last block is exercised as well.
        const GbdtPredictOptions pooled{.pool = &pool, .rowsPerTask = 333};
        EXPECT_TRUE(sameBits(predict(*g.model, g, false, pooled), predict(*g.model, g, false))) << "model " << i;
        if (g.model->multiclass()) {
            EXPECT_TRUE(sameBits(predict(*g.model, g, true, pooled), predict(*g.model, g, true))) << "model " << i;
        }
    }
    // The checks above are EXPECTs, which do not return, so a mismatch still reaches this join.
    pool.join();
}

TEST_F(OracleModels, FirstIterationsEqualACutModel) {
    int cut = 0;
    for (int i = 0; i < MODELS; ++i) {
        const Generated& g = (*models_)[size_t(i)];
        // Stops before the full iteration count, where nothing would be cut. A model with a single
        // iteration adds no case.
        for (int32_t n = 1; n < g.model->numIterations(); ++n) {
            GbdtModelSpec spec = g.model->spec();
            // Each iteration holds one tree per output, so the first n iterations are the first n
            // * numOutputs trees: n = 2 with 3 outputs keeps 6. The spec is copied afresh for each
            // n because the constructor call below moves it away.
            spec.trees.resize(size_t(n * g.model->numOutputs()));
            const GbdtModel shorter(std::move(spec));
            EXPECT_TRUE(sameBits(predict(*g.model, g, false, {.iterations = n}), predict(shorter, g, false)))
                << "model " << i << " iterations " << n;
            ++cut;
        }
    }
    // Guards against passing without a comparison, which would happen if each generated model had
    // just one iteration.
    EXPECT_GT(cut, 0);
}

}  // namespace
