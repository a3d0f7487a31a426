#pragma once

#include "object.h"
#include "xmlnode.h"

#include <QFile>
#include <QXmlStreamReader>

#include <string>
#include <vector>

namespace qel {

// Reads one XML file into a tree of XmlNode elements. Each line is filtered before the stream
// parser sees it: comments that open and close on the line are removed, and "&&" is escaped, so
// a formula may hold "&&" as it is. Blank lines are dropped. Error positions are those of the
// file, not of the filtered text.
class XmlReader : public Object
{
public:
    XmlReader();
    ~XmlReader() override;
    XmlReader(const XmlReader &) = delete;
    XmlReader &operator=(const XmlReader &) = delete;

    // The root element's text form.
    std::string toString() const override;
    // Builds the tree from the open file; malformed XML, or input that ends inside the document,
    // throws DataFormatException. The tree built so far stays.
    virtual void parse();
    // Reads and parses the whole file. The tree of an earlier file is not cleared: call close()
    // before reading a second file with the same reader.
    virtual void open(const char *fileName);
    virtual void open(const std::string &fileName);
    virtual void close();
    virtual const XmlNode &root() const;

private:
    // Where one line handed to the parser came from: the file's line number and, for each
    // character of the filtered line, its column in the file's line.
    struct LineOrigin
    {
        int fileLine = 0;
        std::vector<int> columns;
    };

    void filePosition(qint64 parserLine, qint64 parserColumn, qint64 *line, qint64 *column) const;

    QFile m_file;
    QXmlStreamReader m_stream;
    XmlNode m_root;
    std::string m_fileName;
    std::vector<LineOrigin> m_origins;
};

} // namespace qel
