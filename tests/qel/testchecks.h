#pragma once

#include "qel/exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// Checks shared by the tests of the HID port and of the device library.

// Runs f and expects it to throw E with that code and message.
template<class E>
void expectThrow(const std::function<void()> &f, int code, const std::string &message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E &e) {
        EXPECT_EQ(e.getCode(), code);
        EXPECT_EQ(e.getMessage(), message);
    } catch (const qel::Exception &e) {
        ADD_FAILURE() << "wrong exception " << e.className() << ": " << e.getMessage();
    }
}

// Milliseconds since start.
inline int elapsedMs(std::chrono::steady_clock::time_point start)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count());
}
