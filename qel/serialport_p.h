#pragma once

// Internals of SerialPort shared with its tests.

#include "serialconfig.h"

struct termios;

namespace qel::serialport_p {

// The termios speed constant of a standard rate, or 0 when the rate needs a custom divisor.
unsigned int standardSpeed(int baudrate);
// Puts the four line fields of the settings into t; the rest of t stays. Returns false for a
// setting the line cannot take (no rate, data bits other than 5 to 8). customRate is set when
// the rate must be set afterwards with setCustomRate.
bool applyLineSettings(termios &t, const SerialConfig &config, bool &customRate);

// These two live in their own source: the kernel's termios2 header cannot share one with
// <termios.h>. Each returns 0 or an errno value.
int setCustomRate(int fd, int baudrate);
int getRates(int fd, int &output, int &input);

} // namespace qel::serialport_p
