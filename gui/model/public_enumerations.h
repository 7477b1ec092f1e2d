// The public names of the codes that cross the device engine and mastering
// engine interfaces: those of each engine's C interface, where both the
// exports and the bindings take them from. Every member is a 32-bit signed
// constant; wherever one of these types is expected, any 32-bit value is
// accepted, so they travel as plain int32_t across the engine boundary. The
// bus's type library names the members it shows (bus_enumerations.cpp).
#pragma once

#include "device_engine/trelin_interface.h"
#include "mastering_engine/tazol_interface.h"
