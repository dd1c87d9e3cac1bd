// The algos of the phasing family.
#include "algo/AlgoRegistry.h"
#include "algo/phaser/VariantPhaser.h"

namespace {

AlgoRegistrar<VariantPhaser> variantPhaser("VariantPhaser");

}  // namespace
