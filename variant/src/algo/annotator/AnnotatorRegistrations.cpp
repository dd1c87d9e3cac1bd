// Registrations of the framework's annotators (kept by the driver through
// the annotator_registrations OBJECT library).
#include "algo/annotator/AnnotatorRegistry.h"
#include "algo/annotator/Phaser.h"

namespace {

AnnotatorRegistrar<TemplateAnnotatorBuilder<PhaserAnnotator>> phaser(ANNOTATOR_RANK_PHASER, {}, {"PGT", "PID"});

}  // namespace
