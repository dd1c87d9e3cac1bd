/*
 * Defining the destructor out of line places the interface's vtable here.
 */
#include "driver/WalkerReadSource.h"

WalkerReadSource::~WalkerReadSource() = default;
