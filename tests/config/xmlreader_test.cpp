/*
 * Writes small XML texts to a temporary file, reads them with qel::XmlReader and compares the
 * resulting tree, its text form or the exception thrown. Tests get their input path from the
 * fixture's write(), pass it to open() and then look at root(), toString() or the error's code and
 * message. The table-driven tests use a new reader for each case, so no tree carries over from one
 * case to the next. The last test is about links between nodes: which object parent() points to
 * once a tree has been copied.
 */
#include "qel/exception.h"
#include "qel/xmlnode.h"
#include "qel/xmlreader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class XmlReaderTest : public testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so write() never runs without a
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Each call replaces the same file.xml, so a path returned earlier then leads to the new text.
    // Read one text before writing the next.
    std::string write(const std::string &text)
    {
        const std::string path = (m_dir.path() + "/file.xml").toStdString();
        // The local QFile flushes and closes when the function returns, so the whole text is on
        // disk before the caller opens the path.
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), qint64(text.size()));
        return path;
    }

private:
    // gtest builds a new fixture for each test, so each has its own directory, removed with its
    // contents at the end.
    QTemporaryDir m_dir;
};

// The line filter and the parser together: what the tree holds for a given file.
TEST_F(XmlReaderTest, FilterAndParse)
{
    struct Case
    {
        const char *what;
        const char *text;
        // Expected toString() output: tabs for depth, an end tag even for an empty element, and no
        // line end after the root. Decoded characters are not escaped again, so &lt; comes out as
        // a bare <.
        const char *tree;
    };
    // In the overlap case, the --> inside <!--> shares its dashes with the opening and does not
    // count; the comment runs on to the second -->, hiding the x.
    const Case cases[] = {
        { "element followed by a comment", "<a>\n<b x=\"1\"/> <!-- note -->\n</a>\n",
          "<a>\n\t<b x=\"1\">\n\t</b>\n</a>" },
        { "element between two comments keeps the element",
          "<a>\n<b/><!-- one --><c/><!-- two -->\n</a>\n",
          "<a>\n\t<b>\n\t</b>\n\t<c>\n\t</c>\n</a>" },
        { "a comment's end never overlaps its opening",
          "<a>\n<b/><!-->x--><c/><!-- no end\n<d/>\n--></a>\n",
          "<a>\n\t<b>\n\t</b>\n\t<c>\n\t</c>\n</a>" },
        { "comment over several lines hides what it spans",
          "<a>\n<!-- open\n  <b/> still inside\n-->\n<c/>\n</a>\n", "<a>\n\t<c>\n\t</c>\n</a>" },
        { "double ampersand as it is", "<a v=\"x && y\"/>\n", "<a v=\"x && y\">\n</a>" },
        { "entities decoded", "<a v=\"1 &lt; 2 &amp;&amp; 3 > 0\"/>\n",
          "<a v=\"1 < 2 && 3 > 0\">\n</a>" },
        { "a pair and an escaped one", "<a v=\"p &&&amp; q\"/>\n", "<a v=\"p &&& q\">\n</a>" },
        { "blank lines and a comment before the declaration",
          "\n  \n<!-- head --><?xml version=\"1.0\"?>\n<a/>\n", "<a>\n</a>" },
        { "windows line ends", "<a>\r\n<b/>\r\n</a>\r\n", "<a>\n\t<b>\n\t</b>\n</a>" },
        { "content after the root is not read", "<a/>\n<b/>\n", "<a>\n</a>" },
    };
    for (const Case &c : cases) {
        qel::XmlReader reader;
        try {
            reader.open(write(c.text));
        } catch (const qel::Exception &e) {
            ADD_FAILURE() << c.what << ": " << e.getMessage();
            // Without a complete tree the comparison would only add a second failure; the other
            // cases still run.
            continue;
        }
        EXPECT_EQ(reader.root().toString(), c.tree) << c.what;
    }
}

// Errors name the line and column of the file, not of the filtered text the parser saw.
TEST_F(XmlReaderTest, ErrorPositionsAreThoseOfTheFile)
{
    struct Case
    {
        const char *what;
        const char *text;
        // Both numbers count from 1. In "  <b x=1/>" the unquoted 1 is the eighth character, hence
        // Col: 8. The closing bracket is part of the text, so Col: 8 cannot match Col: 80.
        const char *where;
        const char *error;
    };
    const Case cases[] = {
        { "plain", "<a>\n  <b x=1/>\n</a>\n", "at Line: 2, Col: 8]: ", "Expected" },
        { "after blank lines", "<a>\n\n\n  <b x=1/>\n</a>\n", "at Line: 4, Col: 8]: ", "Expected" },
        { "after a comment on the line", "<a>\n  <!-- note --> <b x=1/>\n</a>\n",
          "at Line: 2, Col: 22]: ", "Expected" },
        { "after a double ampersand on the line", "<a>\n  <b v=\"1 && 2\" x=1/>\n</a>\n",
          "at Line: 2, Col: 19]: ", "Expected" },
        { "after dropped comment and blank lines", "<a>\n<!-- one -->\n\n  <b>\n  </c>\n</a>\n",
          "at Line: 5, Col: 6]: ", "mismatch" },
        { "a single ampersand must be escaped", "<a>\n  <b v=\"x & y\"/>\n</a>\n",
          "at Line: 2, Col: 12]: ", "Expected" },
    };
    for (const Case &c : cases) {
        qel::XmlReader reader;
        // Kept in a variable because the message must quote this path.
        const std::string path = write(c.text);
        try {
            reader.open(path);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const qel::DataFormatException &e) {
            EXPECT_EQ(e.getCode(), -3301) << c.what;
            const std::string &message = e.getMessage();
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(message.rfind("XML Error <" + path + "> ", 0), 0u) << message;
            EXPECT_NE(message.find(c.where), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(c.error), std::string::npos) << c.what << ": " << message;
        }
    }
}

TEST_F(XmlReaderTest, InputEndingInsideTheDocumentFails)
{
    // An unclosed root, an empty file and a file with nothing but blanks and a comment must all
    // give the same error.
    for (const char *text : { "<a>\n  <b>\n  </b>\n", "", "\n\n<!-- nothing -->\n" }) {
        qel::XmlReader reader;
        try {
            reader.open(write(text));
            ADD_FAILURE() << "no error for \"" << text << "\"";
        } catch (const qel::DataFormatException &e) {
            EXPECT_EQ(e.getCode(), -3301);
            EXPECT_NE(e.getMessage().find("Premature end of document"), std::string::npos)
                << e.getMessage();
        }
    }
}

TEST_F(XmlReaderTest, TreeBuiltBeforeAnErrorStays)
{
    qel::XmlReader reader;
    // The fault is on the third line, after the root's attribute and the b element have been read.
    EXPECT_THROW(reader.open(write("<a k=\"v\">\n<b/>\n<c x=1/>\n</a>\n")),
                 qel::DataFormatException);
    EXPECT_EQ(reader.root().name(), "a");
    EXPECT_EQ(reader.root().attribute("k").value(), "v");
    EXPECT_EQ(reader.root().children("b").size(), 1u);
    reader.close();
    EXPECT_EQ(reader.root().name(), "");
    // An empty name selects all children, so this shows that close() left none of any name.
    EXPECT_TRUE(reader.root().children("").empty());
}

TEST_F(XmlReaderTest, OpenFailures)
{
    qel::XmlReader reader;
    // The cast gives both list elements the type const char *; a bare nullptr beside "" would not
    // compile.
    for (const char *name : { static_cast<const char *>(nullptr), "" }) {
        try {
            reader.open(name);
            ADD_FAILURE() << "no error";
        } catch (const qel::InvalidArgumentException &e) {
            EXPECT_EQ(e.getCode(), -202);
            EXPECT_EQ(e.getMessage(), "Null or empty filename.");
        }
    }
    // Writing first yields a path in an existing directory; the suffix makes it one that no file
    // has.
    const std::string missing = write("") + ".missing";
    try {
        reader.open(missing);
        ADD_FAILURE() << "no error";
    } catch (const qel::FileException &e) {
        EXPECT_EQ(e.getCode(), -3201);
        // Only the start is compared; the reason after the colon is left open.
        EXPECT_EQ(e.getMessage().rfind("Error opening file \"" + missing + "\": ", 0), 0u)
            << e.getMessage();
    }
}

TEST_F(XmlReaderTest, Lookups)
{
    qel::XmlReader reader;
    reader.open(write("<r>\n  <z n=\"1\"/>\n  <a n=\"2\"/>\n  <z n=\"3\"/>\n"
                      "  <num>  42  </num>\n  <mixed>word<c/>  </mixed>\n</r>\n"));
    const qel::XmlNode &root = reader.root();

    // For attribute(), an unknown, empty or null name yields a blank attribute rather than an
    // exception. For children(), empty and null mean every child.
    for (const char *name : { "missing", "", static_cast<const char *>(nullptr) }) {
        const qel::XmlAttribute attribute = root.children("z").front().attribute(name);
        EXPECT_EQ(attribute.name(), "");
        EXPECT_EQ(attribute.value(), "");
    }
    EXPECT_TRUE(root.children("missing").empty());

    // Grouped by name in ascending order, document order within a name.
    std::vector<std::string> order;
    // Name and n are joined, so z1 before z3 shows document order within z; num and mixed have no
    // n and add only their names.
    for (const qel::XmlNode &child : root.children(""))
        order.push_back(child.name() + child.attribute("n").value());
    EXPECT_EQ(order, (std::vector<std::string> { "a2", "mixed", "num", "z1", "z3" }));
    EXPECT_EQ(root.children(static_cast<const char *>(nullptr)).size(), 5u);

    EXPECT_EQ(root.children("num").front().text(), "42");
    // The last chunk of content, trimmed: only white space after the child.
    EXPECT_EQ(root.children("mixed").front().text(), "");
}

TEST_F(XmlReaderTest, TextForm)
{
    qel::XmlReader reader;
    reader.open(write("<a x=\"1\" b=\"2\">\n  <c>hi</c>\n  <d><e/></d>\n</a>\n"));
    // Attributes come out sorted by name: the file has x before b, the output b before x. Text
    // gets a line of its own, one tab deeper than its element.
    EXPECT_EQ(reader.toString(),
              "<a b=\"2\" x=\"1\">\n"
              "\t<c>\n\t\thi\n\t</c>\n"
              "\t<d>\n\t\t<e>\n\t\t</e>\n\t</d>\n"
              "</a>");
}

// A copy of a tree stands alone: its parent links lead into the copy, not into the reader's
// tree, which may be gone.
TEST_F(XmlReaderTest, CopiedTreeOutlivesTheReader)
{
    std::string text = "<r>\n";
    for (int i = 0; i < 40; ++i)
        text += "<b i=\"" + std::to_string(i) + "\"><c/></b>\n";
    text += "</r>\n";

    // Declared outside the block so that it is still there after the reader is destroyed.
    qel::XmlNode copy;
    {
        qel::XmlReader reader;
        reader.open(write(text));
        copy = reader.root();
        EXPECT_EQ(reader.root().children("b").front().parent(), &reader.root());
    }
    // Must stay alive and unchanged while cs is used, since the parent links of cs point at
    // elements of this vector.
    const std::vector<qel::XmlNode> bs = copy.children("b");
    ASSERT_EQ(bs.size(), 40u);
    EXPECT_EQ(bs.back().parent(), &copy);
    EXPECT_EQ(bs.back().attribute("i").value(), "39");
    const std::vector<qel::XmlNode> cs = bs[7].children("c");
    ASSERT_EQ(cs.size(), 1u);
    // Copying a node into the vector relinks its children to that copy, so the parent is bs[7]
    // itself, while the parent of bs[7] is still copy.
    EXPECT_EQ(cs.front().parent(), &bs[7]);
    EXPECT_EQ(cs.front().parent()->attribute("i").value(), "7");
    EXPECT_EQ(cs.front().parent()->parent(), &copy);
}

} // namespace
