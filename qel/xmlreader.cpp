#include "xmlreader.h"

#include "exception.h"
#include "utf8.h"

namespace qel {

namespace {

// The filter of one line: comments removed, then every "&&" written as two character
// references. columns[i] is the column in the file of the filtered line's character i; one
// more entry marks the end.
QString filterLine(const QString &line, std::vector<int> *columns)
{
    QString uncommented;
    std::vector<int> kept;
    int from = 0;
    auto keep = [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            uncommented += line.at(i);
            kept.push_back(i);
        }
    };
    // Comments that open and close on this line, each ending at the first "-->" after its
    // opening, so two comments on a line go without the element between them. A plain search:
    // a regular expression would load and compile a matcher (some 400 kB) for this alone.
    static const QString opening = QStringLiteral("<!--");
    static const QString closing = QStringLiteral("-->");
    for (int start = line.indexOf(opening); start >= 0; start = line.indexOf(opening, from)) {
        const int end = line.indexOf(closing, start + opening.size());
        if (end < 0)
            break;
        keep(from, start);
        from = end + closing.size();
    }
    keep(from, line.size());

    static const QString reference = QStringLiteral("&#038;");
    QString filtered;
    columns->clear();
    for (int i = 0; i < uncommented.size(); ++i) {
        if (uncommented.at(i) == '&' && i + 1 < uncommented.size()
            && uncommented.at(i + 1) == '&') {
            for (int k = 0; k < 2; ++k) {
                filtered += reference;
                columns->insert(columns->end(), reference.size(), kept[std::size_t(i + k)]);
            }
            ++i;
            continue;
        }
        filtered += uncommented.at(i);
        columns->push_back(kept[std::size_t(i)]);
    }
    columns->push_back(line.size());
    return filtered;
}

} // namespace

XmlReader::XmlReader() = default;

XmlReader::~XmlReader()
{
    close();
}

std::string XmlReader::toString() const
{
    return m_root.toString();
}

void XmlReader::open(const char *fileName)
{
    if (!fileName || !*fileName)
        throw InvalidArgumentException("Null or empty filename.", ErrorCode::InvalidArgument);
    m_stream.clear();
    m_file.close();
    m_fileName = fileName;
    m_file.setFileName(Utf8::toQString(fileName));
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw FileException("Error opening file \"" + m_fileName
                                + "\": " + m_file.errorString().toStdString(),
                            ErrorCode::File);
    parse();
}

void XmlReader::open(const std::string &fileName)
{
    open(fileName.c_str());
}

void XmlReader::close()
{
    m_stream.clear();
    m_file.close();
    m_root.clear();
    m_origins.clear();
}

const XmlNode &XmlReader::root() const
{
    return m_root;
}

void XmlReader::parse()
{
    XmlNode *current = &m_root;
    int depth = 0;
    m_root.m_level = 0;
    m_origins.clear();
    int fileLine = 0;
    bool complete = false;

    while (!complete) {
        const bool moreLines = !m_file.atEnd();
        if (moreLines) {
            const QByteArray raw = m_file.readLine();
            ++fileLine;
            // A NUL byte ends the line's text; the line itself still ends.
            QString line = Utf8::toQString(raw.constData());
            if (raw.endsWith('\n') && !line.endsWith('\n'))
                line += '\n';
            LineOrigin origin;
            origin.fileLine = fileLine;
            const QString filtered = filterLine(line, &origin.columns);
            if (filtered.trimmed().isEmpty())
                continue;
            m_stream.addData(filtered.toUtf8());
            m_origins.push_back(std::move(origin));
        }

        // Everything the parser can take from the input it has so far.
        while (!complete) {
            const QXmlStreamReader::TokenType token = m_stream.readNext();
            if (token == QXmlStreamReader::Invalid)
                break;
            switch (token) {
            case QXmlStreamReader::StartElement: {
                if (current->m_open) {
                    std::vector<XmlNode> &siblings
                        = current->m_children[m_stream.name().toString().toStdString()];
                    siblings.emplace_back();
                    XmlNode *child = &siblings.back();
                    child->m_parent = current;
                    child->m_level = ++depth;
                    current = child;
                }
                current->m_name = m_stream.name().toString().toStdString();
                for (const QXmlStreamAttribute &attribute : m_stream.attributes()) {
                    const std::string name = attribute.name().toString().toStdString();
                    current->m_attributes[name]
                        = XmlAttribute(name, attribute.value().toString().toStdString());
                }
                current->m_open = true;
                break;
            }
            case QXmlStreamReader::Characters:
                current->m_text = m_stream.text().toString().trimmed().toStdString();
                break;
            case QXmlStreamReader::EndElement:
                current->m_open = false;
                if (current == &m_root || !current->m_parent) {
                    complete = true;
                } else {
                    current = current->m_parent;
                    --depth;
                }
                break;
            default:
                break;
            }
        }

        if (complete)
            break;
        if (m_stream.hasError()
            && m_stream.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            break;
        if (!moreLines) {
            // The input is used up inside the document: make the parser say so.
            if (!m_stream.hasError())
                m_stream.readNext();
            break;
        }
    }

    if (!complete && m_stream.hasError()) {
        qint64 line = 0;
        qint64 column = 0;
        filePosition(m_stream.lineNumber(), m_stream.columnNumber(), &line, &column);
        throw DataFormatException("XML Error <" + m_fileName + "> at Line: " + std::to_string(line)
                                      + ", Col: " + std::to_string(column)
                                      + "]: " + m_stream.errorString().toStdString(),
                                  ErrorCode::DataFormat);
    }
}

void XmlReader::filePosition(qint64 parserLine, qint64 parserColumn, qint64 *line,
                             qint64 *column) const
{
    *line = parserLine;
    *column = parserColumn;
    if (m_origins.empty() || parserLine < 1)
        return;
    if (parserLine > qint64(m_origins.size())) {
        // Past the last line the parser was given: count on from it.
        *line = m_origins.back().fileLine + (parserLine - qint64(m_origins.size()));
        return;
    }
    const LineOrigin &origin = m_origins[std::size_t(parserLine - 1)];
    *line = origin.fileLine;
    const qint64 last = qint64(origin.columns.size()) - 1;
    *column = parserColumn <= last ? origin.columns[std::size_t(parserColumn)]
                                   : origin.columns.back() + (parserColumn - last);
}

} // namespace qel
