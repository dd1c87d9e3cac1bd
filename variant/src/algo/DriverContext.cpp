#include "algo/DriverContext.h"

DriverContext DriverContext::helpContext() {
    DriverContext context;
    context.mode = MODE_HELP;
    return context;
}
