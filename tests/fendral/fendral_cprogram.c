/*
 * An outside program of the public interface, written in C: it links fendral.h and the library
 * and checks what the exports answer. Modes:
 *   refused        Start fails (last error 3), and says why on stdout
 *   offline        Start succeeds with no service answering: every unit reads as missing
 *   chain ID       against a network service that watches the unit ID, at index 0, then
 *                  ten Start and Stop cycles
 *   cycles N       Start and Stop N times: threads and descriptors do not grow
 *   hung           against a service that accepts and never answers: Stop, once the first
 *                  poll waits for its answer, returns within 2 s
 * Every mode checks the calls without a handle first. Failed checks are printed on stderr; the
 * exit code is 0 only when every check held.
 */
#include "fendral.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "line %d: %s (last error %d)\n", __LINE__, #condition,                 \
                    GetKestravonLastError());                                                      \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void pause100ms(void)
{
    struct timespec delay = { 0, 100 * 1000 * 1000 };
    nanosleep(&delay, NULL);
}

static int entriesOf(const char *folder)
{
    int count = 0;
    DIR *dir = opendir(folder);
    struct dirent *entry;
    if (!dir)
        return -1;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

static void withoutHandle(void)
{
    DeviceStatus status;
    CHECK(strcmp(GetKestravonVersion(), "8.10.0") == 0);
    CHECK(GetKestravonLastError() == 0);
    CHECK(Stop(NULL) == 0 && GetKestravonLastError() == 1);
    CHECK(GetStatus(NULL, &status, 0) == 0 && GetKestravonLastError() == 1);
    GetKestravonVersion();
    CHECK(strcmp(GetDevice(NULL, 0), "") == 0 && GetKestravonLastError() == 1);
    CHECK(ManualShutdown(NULL, 0) == 0 && GetKestravonLastError() == 1);
    CHECK(CancelCounterShutdown(NULL, 0) == 0 && GetKestravonLastError() == 1);
    CHECK(ChangeColor(NULL, 0, 0, 0, 0) == 0 && GetKestravonLastError() == 1);
    CHECK(BatteryFullDischarge(NULL, 0) == 0 && GetKestravonLastError() == 1);
}

/* No unit at the index: an empty id with the last error unchanged, 0 and 1 from the others. */
static void noUnitAt(void *handle, int index)
{
    DeviceStatus status;
    GetKestravonVersion();
    CHECK(strcmp(GetDevice(handle, index), "") == 0 && GetKestravonLastError() == 0);
    CHECK(GetStatus(handle, &status, index) == 0 && GetKestravonLastError() == 1);
    CHECK(ManualShutdown(handle, index) == 0 && GetKestravonLastError() == 1);
    CHECK(CancelCounterShutdown(handle, index) == 0 && GetKestravonLastError() == 1);
    CHECK(ChangeColor(handle, 1, 2, 3, index) == 0 && GetKestravonLastError() == 1);
    CHECK(BatteryFullDischarge(handle, index) == 0 && GetKestravonLastError() == 1);
}

/* Waits up to 30 s for the unit's countdown to be running (or not), as the client's poll
 * brings it. */
static int waitForCountdown(void *handle, int running)
{
    DeviceStatus status;
    int i;
    for (i = 0; i < 300; ++i) {
        if (GetStatus(handle, &status, 0) == 1 && (status.countdown >= 0) == running)
            return 1;
        pause100ms();
    }
    return 0;
}

static void cycles(int count);

static void chain(const char *unitId)
{
    DeviceStatus status;
    void *handle = Start(0);
    int i;
    CHECK(handle != NULL && GetKestravonLastError() == 0);
    if (!handle)
        return;
    /* The first poll of the client brings the unit. */
    for (i = 0; i < 300 && strcmp(GetDevice(handle, 0), "") == 0; ++i)
        pause100ms();
    CHECK(strcmp(GetDevice(handle, 0), unitId) == 0);
    noUnitAt(handle, -1);
    noUnitAt(handle, 1);

    memset(&status, 0x55, sizeof status);
    CHECK(GetStatus(handle, NULL, 0) == 0 && GetKestravonLastError() == 1);
    CHECK(GetStatus(handle, &status, 0) == 1 && GetKestravonLastError() == 0);
    CHECK(status.name[sizeof status.name - 1] == 0);
    CHECK(status.version[sizeof status.version - 1] == 0);
    CHECK(status.state == 4 && status.event == 3);
    CHECK(status.countdown == -1 && status.reserved == 0);
    CHECK(status.vInput > 0.0f && status.vOutput > 0.0f && status.fOutput > 0.0f);
    CHECK(status.cBattery >= 0 && status.cBattery <= 100);

    CHECK(ChangeColor(handle, 256, 0, 0, 0) == 0 && GetKestravonLastError() == 1);
    CHECK(ChangeColor(handle, 0, -1, 0, 0) == 0 && GetKestravonLastError() == 1);
    CHECK(ChangeColor(handle, 255, 0, 0, 0) == 1 && GetKestravonLastError() == 0);
    CHECK(BatteryFullDischarge(handle, 0) == 0 && GetKestravonLastError() == 5);

    CHECK(ManualShutdown(handle, 0) == 1 && GetKestravonLastError() == 0);
    CHECK(waitForCountdown(handle, 1));
    printf("countdown running\n");
    fflush(stdout);
    CHECK(CancelCounterShutdown(handle, 0) == 1 && GetKestravonLastError() == 0);
    CHECK(waitForCountdown(handle, 0));

    CHECK(Stop(handle) == 1 && GetKestravonLastError() == 0);
}

static void cycles(int count)
{
    int threads = -1, descriptors = -1;
    int i;
    for (i = 0; i < count; ++i) {
        void *handle = Start(0);
        CHECK(handle != NULL);
        CHECK(Stop(handle) == 1);
        if (i == 0) {
            /* After the first cycle: what stays for good (the library's own set-up). */
            threads = entriesOf("/proc/self/task");
            descriptors = entriesOf("/proc/self/fd");
        }
    }
    printf("threads %d -> %d, descriptors %d -> %d\n", threads, entriesOf("/proc/self/task"),
           descriptors, entriesOf("/proc/self/fd"));
    CHECK(entriesOf("/proc/self/task") <= threads);
    CHECK(entriesOf("/proc/self/fd") <= descriptors);
}

static double secondsNow(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void hung(void)
{
    void *handle = Start(0);
    double begin;
    double taken;
    int i;
    CHECK(handle != NULL);
    /* The client's first poll comes 3 s after the start and then waits for its answer. */
    for (i = 0; i < 35; ++i)
        pause100ms();
    begin = secondsNow();
    CHECK(Stop(handle) == 1);
    taken = secondsNow() - begin;
    printf("Stop took %.0f ms\n", taken * 1000.0);
    CHECK(taken < 2.0);
}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    withoutHandle();
    if (strcmp(mode, "refused") == 0) {
        CHECK(Start(0) == NULL && GetKestravonLastError() == 3);
        /* The reason, for the test to read; the last error stays. */
        printf("Start failed: %s\n", GetKestravonLastErrorText());
        CHECK(GetKestravonLastErrorText()[0] != '\0' && GetKestravonLastError() == 3);
    } else if (strcmp(mode, "offline") == 0) {
        void *handle = Start(0);
        CHECK(handle != NULL && GetKestravonLastError() == 0);
        CHECK(strcmp(GetKestravonLastErrorText(), "") == 0);
        noUnitAt(handle, 0);
        CHECK(Stop(handle) == 1 && GetKestravonLastError() == 0);
    } else if (strcmp(mode, "chain") == 0 && argc > 2) {
        chain(argv[2]);
        /* Handles that poll a live service end their threads too. */
        cycles(10);
    } else if (strcmp(mode, "cycles") == 0 && argc > 2) {
        cycles(atoi(argv[2]));
    } else if (strcmp(mode, "hung") == 0) {
        hung();
    } else {
        fprintf(stderr, "usage: %s refused | offline | chain ID | cycles N | hung\n", argv[0]);
        return 2;
    }
    printf("%s: %d failed\n", mode, failures);
    return failures ? 1 : 0;
}
