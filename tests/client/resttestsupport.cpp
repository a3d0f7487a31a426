/*
 * Builds the fixed settings records that the client tests send, serve and compare, converts
 * between JSON text and objects, and captures the output of one logger. Each sample call returns a
 * fresh record, so a test may change its copy freely. A capture swaps the shared logger's
 * configuration for its own lifetime, so captures may nest but not otherwise overlap.
 */
#include "resttestsupport.h"

#include "qel/jsondocument.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace resttest {

const std::string Id = "0A1B2C3D4E";

qel::JsonObject parse(const std::string &text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

std::string jsonText(const qel::JsonObject &object)
{
    return qel::JsonDocument(object).toJson(false);
}

kestravon::DeviceSchedule sampleSchedule()
{
    kestravon::DeviceSchedule schedule;
    schedule.id = Id;
    schedule.specific = true;
    schedule.year = 2024;
    schedule.month = 4;
    schedule.day = 5;
    schedule.hourOn = 7;
    schedule.minOn = 30;
    schedule.utcOn = 1712345678; // six digits would put it off by up to an hour
    schedule.hourOff = 22;
    schedule.minOff = 15;
    schedule.utcOff = 1712399999;
    // One bit per day, Sunday being bit 0: 0x45 is 64 + 4 + 1, bits 6, 2 and 0.
    schedule.allWeekDay = 0x45; // Sunday, Tuesday, Saturday
    // January is bit 0: 0x801 is 2048 + 1, bits 11 and 0.
    schedule.allMonth = 0x801; // January, December
    return schedule;
}

kestravon::DeviceMailCfg sampleMail()
{
    kestravon::DeviceMailCfg mail;
    mail.id = Id;
    mail.server = "smtp.example.com";
    mail.port = 465;
    mail.from = "ups@example.com";
    mail.username = "ops \"night\"";
    // Five characters in memory, with a single backslash that JSON text has to double.
    mail.password = "pa\\ss";
    mail.to = { "ops@example.com" };
    return mail;
}

kestravon::DeviceEventApp sampleEvents()
{
    kestravon::DeviceEventApp events;
    events.id = Id;
    events.dateEvent1 = 1712345678;
    events.idEvent1 = 12;
    events.dateEvent2 = 1712345000;
    events.idEvent2 = 3;
    return events;
}

kestravon::DeviceDialCfg sampleDialer()
{
    kestravon::DeviceDialCfg dialer;
    dialer.id = Id;
    dialer.trigger = 2;
    dialer.phone1 = "+55 11 5555-0101";
    return dialer;
}

kestravon::DeviceShutCfg sampleShutdown()
{
    kestravon::DeviceShutCfg shutdown;
    shutdown.id = Id;
    shutdown.counterManual = 45;
    shutdown.cliRun = "notify-send \"UPS\" 'on battery'";
    return shutdown;
}

kestravon::KesConfig sampleKes()
{
    kestravon::KesConfig kes;
    kes.detect = 0;
    kes.theme = 3;
    return kes;
}

kestravon::NotifyConfig sampleNotify()
{
    kestravon::NotifyConfig notify;
    notify.option = 2;
    notify.valPercent = 25;
    return notify;
}

LogCapture::LogCapture(int level)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/kes-telvoclient-XXXXXX";
    m_dir = mkdtemp(name);
    qel::Logger *logger = qel::Logger::get("telvoclient");
    // Taken before setConfig below replaces it, for the destructor to put back.
    m_saved = logger->getConfig();
    qel::LoggerConfig config("telvoclient", level, qel::Logger::OutputFile);
    config.filename = m_dir + "/telvoclient.log";
    logger->setConfig(config);
}

LogCapture::~LogCapture()
{
    // Restored first, so the logger is off the file before its directory goes.
    qel::Logger::get("telvoclient")->setConfig(m_saved);
    std::filesystem::remove_all(m_dir);
}

std::string LogCapture::text() const
{
    std::ifstream in(m_dir + "/telvoclient.log");
    // Unformatted iterators keep spaces and newlines; a file that cannot be opened reads as an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace resttest
