// Writes the monitoring page's event texts, {"<event code>": "<text>", ...}, into the file its
// one argument names: the balloon lines of the tray for the events they tell, the page's own
// texts for the others.
#include "model/eventtexts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Collects all texts in one object before the file is opened, so a code with two texts leaves an
// existing file untouched. Returns 2 for wrong arguments, 1 for a double code or a failed write, 0
// otherwise.
int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <events.json>\n", argv[0]);
        return 2;
    }
    QJsonObject texts;
    bool twice = false;
    const auto add = [&](int code, const char *text) {
        // A negative code marks an entry that has no event, so it gets no text.
        if (code < 0)
            return;
        const QString key = QString::number(code);
        if (texts.contains(key)) {
            std::fprintf(stderr, "Event %d has two texts.\n", code);
            // Goes on after a double code, so that one run reports all of them.
            twice = true;
        }
        texts.insert(key, QString::fromUtf8(text));
    };
// Each table calls this macro once per row, and only the code and the balloon text are used.
#define KES_STATUS_TEXT(bit, code, whileStarting, mail, balloon) add(code, balloon);
    KES_STATUS_EVENT_TEXTS(KES_STATUS_TEXT)
#undef KES_STATUS_TEXT
#define KES_FAILURE_TEXT(bit, code, mail, balloon) add(code, balloon);
    KES_FAILURE_EVENT_TEXTS(KES_FAILURE_TEXT)
#undef KES_FAILURE_TEXT
    add(KES_MAINS_EVENT_CODE, KES_MAINS_BALLOON_LINE);
// Adjacent literals join at compile time, so the reason has to be a string literal.
#define KES_REASON_TEXT(cause, reason, code) add(code, "Desligamento (" reason ")");
    KES_COUNTDOWN_REASONS(KES_REASON_TEXT)
#undef KES_REASON_TEXT
#define KES_LOG_TEXT(code, text) add(code, text);
    KES_LOG_EVENT_TEXTS(KES_LOG_TEXT)
#undef KES_LOG_TEXT
    if (twice)
        return 1;

    QFile file(QString::fromLocal8Bit(argv[1]));
    const QByteArray json = QJsonDocument(texts).toJson(QJsonDocument::Compact) + "\n";
    // QFile buffers its writes, so a full disk may show only at flush().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size()
        || !file.flush()) {
        std::fprintf(stderr, "Error writing \"%s\": %s\n", argv[1],
                     file.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
