// Hostile and careless inputs of VErad, ContaminationAssessment, DEzarizuzazo and RAvozazoziri2: each row runs the driver and
// checks its status, its first message, that no input changed and that
// nothing is left under an output name or in the run directory.
#include <gtest/gtest.h>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"
