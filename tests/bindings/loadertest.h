#pragma once

// Checks shared by the loader tests.

#include "qel/exception.h"

#include <gtest/gtest.h>

#include <string>

constexpr const char Id[] = "0011223344";

// The call throws exactly that kind of exception, with that text and code.
template<typename Expected, typename Call>
void expectThrows(const Call &call, const std::string &message, int code)
{
    try {
        call();
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    } catch (const Expected &e) {
        EXPECT_EQ(e.getMessage(), message);
        EXPECT_EQ(e.getCode(), code);
    } catch (const qel::Exception &e) {
        ADD_FAILURE() << "other exception " << e.className() << ": " << e.getMessage();
    }
}

// A missing export: the lookup's failure, whatever its text.
template<typename Call> void expectMissingExport(const Call &call, const std::string &name)
{
    try {
        call();
        ADD_FAILURE() << "no exception for missing " << name;
    } catch (const qel::LibraryLoadException &e) {
        EXPECT_EQ(e.getCode(), -306);
        EXPECT_NE(e.getMessage().find('"' + name + '"'), std::string::npos) << e.getMessage();
    } catch (const qel::Exception &e) {
        ADD_FAILURE() << "other exception " << e.className() << ": " << e.getMessage();
    }
}
