#pragma once

/*
 * Kestravon's public interface: a small C library for other programs. It connects to one
 * network service (the host and port of the section "dormex" of client.cfg), reads the state of
 * each UPS unit that service watches on its own computer, starts a manual shutdown, cancels a
 * shutdown countdown and changes a unit's light colour.
 *
 * Units are addressed by index: the position of the device id in the service's list of ids, in
 * ascending order. Every call fetches that list again, so an index can name another unit once a
 * unit has been added or removed; a service that cannot be reached, or one the client has not
 * polled yet (the first poll follows Start), reads as no device.
 *
 * Functions report failure through their result (0, null or an empty text) and the last-error
 * code of GetKestravonLastError: 0 success, 1 a null handle or pointer, a colour component
 * outside 0..255 or no device at the index, 3 Start failed, 5 the client library reported a
 * failure or the operation is not available (BatteryFullDischarge). The last error is one value
 * for the whole library: with calls on several threads it holds the value of the call that set
 * it last. Nothing is logged.
 *
 * Compiles as C and as C++.
 *
 * Building a program against an installation (here /opt/kestravon; the header is in its folder
 * "fendral"):
 *     cc -I/opt/kestravon/fendral myprogram.c -L/opt/kestravon -lfendral \
 *        -Wl,-rpath,/opt/kestravon -o myprogram
 * The program then runs as any account that may read the installation and client.cfg. The
 * library finds the installation by itself: the folder it was loaded from (a link to it is
 * followed), else [KESTRAVON] PATH of the registry stand-in. Start connects to the network
 * service of the section "dormex" of client.cfg (a change needs web.token of that section
 * unless the program runs as root); when it fails, GetKestravonLastErrorText says why.
 */

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRAVON_NAME_SIZE 30
#define KESTRAVON_VERSION_SIZE 6

/* An 80-byte record without padding: 32-bit little-endian integers, single-precision reals. */
typedef struct DeviceStatus
{
    char name[KESTRAVON_NAME_SIZE]; /* at most 29 bytes of the unit's name, zero-filled */
    char version[KESTRAVON_VERSION_SIZE]; /* at most 5 bytes of its firmware version */
    int state; /* 0 not connected, 1 start-up, 2 stand-by, 3 on battery, 4 on line, 5 warning */
    int event; /* the most important active condition, 3 when none */
    int countdown; /* whole seconds left of the shutdown countdown, -1 when none runs */
    int reserved; /* always 0 */
    float vInput;
    float vOutput;
    int pOutput; /* output load in %, rounded to the nearest integer, halves to even */
    float fOutput;
    float vBattery;
    float temperature;
    int cBattery; /* battery charge in %, rounded like pOutput */
} DeviceStatus;

/* A handle connected to the network service, or null (last error 3). The argument is unused. */
void *Start(int unused);
/* Ends the connection and frees the handle: 1, or 0 for a null handle. */
int Stop(void *handle);
/* Fills status for the unit at index: 1, or 0 (last error 1 or 5; status left as it was). */
int GetStatus(void *handle, DeviceStatus *status, int index);
/* The device id at index, valid on this thread until its next GetDevice call; an empty text
 * when there is none (the last error is changed only for a null handle). */
const char *GetDevice(void *handle, int index);
/* Starts a manual shutdown of the unit: 1, or 0 (last error 1 or 5). */
int ManualShutdown(void *handle, int index);
/* Cancels the unit's shutdown countdown: 1, or 0 (last error 1 or 5). */
int CancelCounterShutdown(void *handle, int index);
/* Sets the light colour, each component 0..255: 1, or 0 (last error 1 or 5). */
int ChangeColor(void *handle, int red, int green, int blue, int index);
/* Not available: always 0, last error 1 without a unit at index, else 5. Sends nothing. */
int BatteryFullDischarge(void *handle, int index);
/* The last error, unchanged. */
int GetKestravonLastError(void);
/* Why the last Start failed ("No Kestravon installation found: ..."), empty after one that
 * succeeded; valid on this thread until its next call. Leaves the last error unchanged. */
const char *GetKestravonLastErrorText(void);
/* The product version, such as "8.10.0"; sets the last error to 0. */
const char *GetKestravonVersion(void);

#ifdef __cplusplus
}
#endif
