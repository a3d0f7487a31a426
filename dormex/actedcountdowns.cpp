/*
 * Holds a list of entries in memory and mirrors it to a JSON file, so that a later run can ask how
 * far a countdown got. load() fills the list through read() and has to come before the questions
 * for an earlier run's steps to be known. step(), commandAt() and record() look entries up with
 * find(), and record() raises an entry's step before save() writes the whole list. The caller
 * passes in the current time as milliseconds.
 */
#include "actedcountdowns.h"

#include "qel/jsonarray.h"
#include "qel/jsondocument.h"

#include "model/jsonread.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace kestravon {

namespace {

// read() keeps ages below this and record() drops ages from it upwards, so an entry aged exactly
// 86,400,000 ms goes in both. A start later than now gives a negative age and is kept.
constexpr long long KeptMs = 24LL * 3600 * 1000;

} // namespace

ActedCountdowns::ActedCountdowns(const std::string &path, const std::string &earlierPath)
    : m_path(path)
    , m_earlierPath(earlierPath)
{ }

bool ActedCountdowns::load(long long now, std::string *error)
{
    m_entries.clear();
    const QString earlier = QString::fromStdString(m_earlierPath);
    if (m_earlierPath.empty() || QFile::exists(QString::fromStdString(m_path))
        || !QFile::exists(earlier))
        return read(m_path, now, error);
    // The failing path is put in front because path() names only the current one, which a caller's
    // message would otherwise blame.
    if (!read(m_earlierPath, now, error)) {
        *error = m_earlierPath + ": " + *error;
        return false;
    }
    // Written before the earlier one goes, so that a crash in between loses nothing; one that
    // cannot be written is tried again at the next step, the earlier record read again meanwhile.
    // Under the unit the installation is read-only: the earlier record stays there, unread.
    std::string unused;
    if (save(&unused))
        QFile::remove(earlier);
    return true;
}

// Appends to m_entries without clearing it, which load() has done. Every failure returns before
// the first entry is added.
bool ActedCountdowns::read(const std::string &path, long long now, std::string *error)
{
    QFile file(QString::fromStdString(path));
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString().toStdString();
        return false;
    }
    const QByteArray text = file.readAll();
    qel::JsonDocument document;
    document.fromJson(text.constData(), text.size());
    if (!document.isObject()) {
        *error = "not a record of countdowns";
        return false;
    }
    const qel::JsonArray entries = document.object().value("countdowns").toArray();
    for (int i = 0; i < entries.size(); ++i) {
        const qel::JsonObject item = entries.at(i).toObject();
        Entry entry;
        entry.unit = readText(item, "unit");
        entry.cause = readInt32(item, "cause");
        entry.started = readInt64(item, "started");
        const int step = readInt32(item, "step");
        // A number other than 1 or 2, such as 3, becomes None, and the test below then leaves the
        // entry out.
        entry.step = step == 2 ? Step::PowerDone : step == 1 ? Step::CommandRun : Step::None;
        entry.commandAt = readInt64(item, "commandAt");
        // A day old: the countdown has long ended.
        if (entry.step != Step::None && entry.started != 0 && now - entry.started < KeptMs)
            m_entries.push_back(entry);
    }
    return true;
}

// The pointer leads into m_entries, so it holds only until an entry is added or erased.
const ActedCountdowns::Entry *ActedCountdowns::find(const std::string &unit,
                                                    const Regressive &countdown) const
{
    if (countdown.started == 0)
        return nullptr;
    for (const Entry &entry : m_entries) {
        if (entry.unit == unit && entry.cause == countdown.cause()
            && entry.started == countdown.started)
            return &entry;
    }
    return nullptr;
}

ActedCountdowns::Step ActedCountdowns::step(const std::string &unit,
                                            const Regressive &countdown) const
{
    const Entry *entry = find(unit, countdown);
    return entry ? entry->step : Step::None;
}

long long ActedCountdowns::commandAt(const std::string &unit, const Regressive &countdown) const
{
    const Entry *entry = find(unit, countdown);
    return entry ? entry->commandAt : 0;
}

bool ActedCountdowns::record(const std::string &unit, const Regressive &countdown, Step step,
                             long long now, std::string *error)
{
    if (countdown.started == 0)
        return true;
    // Done before find(), since erasing moves the entries and would leave its pointer wrong.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry &e) { return now - e.started >= KeptMs; }),
                    m_entries.end());
    Entry *entry = const_cast<Entry *>(find(unit, countdown));
    if (!entry) {
        m_entries.push_back(Entry());
        entry = &m_entries.back();
        entry->unit = unit;
        entry->cause = countdown.cause();
        entry->started = countdown.started;
    }
    // Relies on the order of the enumerators. Repeating CommandRun returns here without a write,
    // so commandAt keeps its first time.
    if (step <= entry->step)
        return true;
    entry->step = step;
    // PowerDone leaves the time alone: with CommandRun at 5000 and PowerDone at 9000, commandAt
    // stays 5000.
    if (step == Step::CommandRun)
        entry->commandAt = now;
    return save(error);
}

bool ActedCountdowns::save(std::string *error) const
{
    qel::JsonArray entries;
    for (const Entry &entry : m_entries) {
        qel::JsonObject item;
        item.insert("unit", qel::JsonValue(entry.unit));
        item.insert("cause", qel::JsonValue(entry.cause));
        item.insert("started", qel::JsonValue(entry.started));
        item.insert("step", qel::JsonValue(entry.step == Step::PowerDone ? 2 : 1));
        item.insert("commandAt", qel::JsonValue(entry.commandAt));
        entries.append(qel::JsonValue(item));
    }
    qel::JsonObject root;
    root.insert("countdowns", qel::JsonValue(entries));
    const std::string text = qel::JsonDocument(root).toJson(true);
    // Replaced whole: a crash in the middle leaves the old record, never half of one.
    QSaveFile file(QString::fromStdString(m_path));
    // The permissions are narrowed before any text is written. A short write counts as a failure,
    // and without commit() the file at the path stays untouched.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
    if (!written)
        *error = file.errorString().toStdString();
    return written;
}

} // namespace kestravon
