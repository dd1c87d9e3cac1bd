// A model's feature values picked out of a feature record in the model's
// column order: as a prediction matrix row or as a training matrix line.
#pragma once

#include <string>
#include <vector>

#include "algo/vmodel/features/RecordFeatures.h"

// Appends one row to `matrix` (row-major): values[columnIndex[name]] for
// each name of `names`, in order. An empty `names` is first filled with
// the record's own names (so callers pass a copy of their list). A name the
// record lacks throws InvalidArgument "DNAModel: model file does not match
// the software version. You may want to use a newer software version." and
// leaves `matrix` as it was.
void checkModelFeatures(const RecordFeatures& record, std::vector<double>& matrix, std::vector<std::string>& names);

// The same values as one text line: the record's label as a signed decimal,
// then "," and each value as a stream writes a double by default (%g, six
// significant digits; "inf", "-inf", and "nan" for every NaN), then a
// newline. Same filling and failure as the row form.
std::string checkModelFeatures(const RecordFeatures& record, std::vector<std::string>& names);

// `value` as the text form writes it.
void appendShortDouble(std::string& out, double value);
