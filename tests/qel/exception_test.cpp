/*
 * Checks the exception classes through their public calls: the fixed description against the
 * caller's message, type names, rethrowing, and deep copies of cause chains. Each test builds its
 * own objects, so order does not matter. The last test covers the text form of a plain object.
 */
#include "qel/exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace qel;

TEST(Exception, FixedDescriptionNotMessage)
{
    IOException e("x", ErrorCode::IO);
    EXPECT_STREQ(e.what(), "Input/Output error");
    EXPECT_EQ(e.toString(), "Input/Output error");
    EXPECT_EQ(e.toStdString(), "Input/Output error");
    EXPECT_EQ(e.getMessage(), "x");
    EXPECT_EQ(e.getCode(), -320);
    EXPECT_EQ(e.getCause(), nullptr);
    // Read through the base type, the description must still be the derived class's, so name() has
    // to dispatch virtually.
    const Exception &base = e;
    EXPECT_EQ(base.name(), "Input/Output error");
}

TEST(Exception, ClassNames)
{
    struct Case
    {
        std::unique_ptr<Exception> e;
        const char *name;
        const char *className;
    };
    // Class names are mangled type names with length prefixes: 3 for qel, 9 for Exception.
    // Renaming a class or its namespace changes them.
    Case cases[] = {
        { std::make_unique<Exception>("", -1), "Exception", "N3qel9ExceptionE" },
        { std::make_unique<InvalidArgumentException>("", -202), "Invalid Argument",
          "N3qel24InvalidArgumentExceptionE" },
        { std::make_unique<PropertyNotSupportedException>("", 0), "System property isn't supported",
          "N3qel29PropertyNotSupportedExceptionE" },
        { std::make_unique<FileNotOpenException>("", -32012), "File not open error",
          "N3qel20FileNotOpenExceptionE" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.e->name(), c.name);
        EXPECT_STREQ(c.e->what(), c.name);
        EXPECT_EQ(c.e->className(), c.className);
    }
}

TEST(Exception, RethrowKeepsDynamicType)
{
    NotFoundException source("missing", ErrorCode::NotFound);
    const Exception &ref = source;
    try {
        // A plain throw of ref would copy only the Exception part, and the handler below would not
        // match.
        ref.rethrow();
        FAIL();
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.getMessage(), "missing");
        EXPECT_EQ(e.getCode(), -302);
    }
}

TEST(Exception, CloneCopiesTheCauseChainDeeply)
{
    IOException root("root", ErrorCode::IO);
    SystemException middle("middle", ErrorCode::System, root);
    DataException top("top", ErrorCode::Data, middle);

    std::unique_ptr<Exception> copy(top.clone());
    EXPECT_NE(dynamic_cast<DataException *>(copy.get()), nullptr);
    ASSERT_NE(copy->getCause(), nullptr);
    ASSERT_NE(copy->getCause()->getCause(), nullptr);
    // Equal contents at different addresses show that each level was copied, not shared.
    EXPECT_NE(copy->getCause(), top.getCause());
    EXPECT_NE(copy->getCause()->getCause(), top.getCause()->getCause());
    EXPECT_EQ(copy->getCause()->getMessage(), "middle");
    EXPECT_EQ(copy->getCause()->getCause()->name(), "Input/Output error");
    // Destroying the copy must leave the source's chain alive; a shared cause would dangle here.
    copy.reset();
    EXPECT_EQ(top.getCause()->getCause()->getMessage(), "root");

    DataException assigned("other", ErrorCode::Data);
    assigned = top;
    EXPECT_EQ(assigned.getCause()->getMessage(), "middle");
    EXPECT_NE(assigned.getCause(), top.getCause());
}

TEST(Object, ToStringIsTypeAndAddress)
{
    Object o;
    // Streamed as a void pointer, the address gets the library's own pointer format, which
    // toString() must match.
    std::ostringstream address;
    address << static_cast<const void *>(&o);
    EXPECT_EQ(o.toString(), "N3qel6ObjectE@" + address.str());
    EXPECT_TRUE(std::regex_match(o.toStdString(), std::regex("N3qel6ObjectE@0x[0-9a-f]+")));
}
