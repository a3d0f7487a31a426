#include "smtpclient.h"

#include "qel/exception.h"
#include "qel/string.h"

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <random>

namespace qel {

namespace {

static_assert(CURL_ERROR_SIZE <= 256, "error buffer too small for libcurl");

// Header fields carry outside text (user and unit names, addresses): a line break in one would
// start a header or an SMTP command of its own.
std::string singleLine(const std::string &text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n')
            result += c;
    }
    return result;
}

// SMTP carries CRLF lines only; servers refuse or misread a bare CR or LF.
std::string withCrlf(const std::string &body)
{
    std::string result;
    result.reserve(body.size() + body.size() / 16);
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r') {
            result += "\r\n";
            if (i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            result += "\r\n";
        } else {
            result += c;
        }
    }
    return result;
}

bool isAscii(const std::string &text)
{
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// RFC 2047 "B" words of at most 39 bytes of text each (64 characters with the markers), cut
// between UTF-8 characters and folded onto lines of their own.
std::string encodedWords(const std::string &text)
{
    const size_t maxBytes = 39;
    std::string result;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = std::min(begin + maxBytes, text.size());
        while (end > begin + 1 && end < text.size() && (text[end] & 0xC0) == 0x80)
            --end;
        const QByteArray chunk(text.data() + begin, int(end - begin));
        if (!result.empty())
            result += "\r\n ";
        result += "=?UTF-8?B?" + chunk.toBase64().toStdString() + "?=";
        begin = end;
    }
    return result;
}

std::string headerText(const std::string &text)
{
    return isAscii(text) ? text : encodedWords(text);
}

// A display name as a phrase: plain words stay as they are ('.' included, as readers accept),
// a name with special characters is quoted, one outside ASCII is encoded.
std::string displayName(const std::string &name)
{
    if (!isAscii(name))
        return encodedWords(name);
    if (name.find_first_of("()<>[]:;@\\,\"") == std::string::npos)
        return name;
    std::string result = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

std::string addressHeader(const SmtpRecipient &party)
{
    const std::string address = singleLine(party.getAddress());
    if (address.empty())
        return std::string();
    const std::string name = singleLine(party.getName());
    if (name.empty())
        return "<" + address + ">";
    return displayName(name) + " <" + address + ">";
}

// The parties that have an address, comma-separated; empty slots of the settings are left out.
std::string addressList(const SmtpClient::Recipients &parties)
{
    std::string result;
    for (const SmtpRecipient &party : parties) {
        const std::string item = addressHeader(party);
        if (!item.empty())
            result += (result.empty() ? " " : ",") + item;
    }
    return result;
}

// A header line of a list; none when no party has an address, as strict servers refuse an
// empty one.
std::string addressLine(const char *name, const SmtpClient::Recipients &parties)
{
    const std::string list = addressList(parties);
    return list.empty() ? std::string() : name + list + "\r\n";
}

// RFC 5322 date in local time, with English names whatever the locale.
std::string dateHeader()
{
    static const char *const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char *const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday], local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

std::string messageId(const std::string &senderAddress)
{
    const std::string address = singleLine(senderAddress);
    const size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    if (domain.empty()
        || domain.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789.-")
            != std::string::npos)
        domain = "localhost";
    std::random_device random;
    char unique[40];
    std::snprintf(unique, sizeof unique, "%08x%08x%08x%08x", random(), random(), random(),
                  random());
    return "<" + std::string(unique) + "." + std::to_string(std::time(nullptr)) + "@" + domain
        + ">";
}

// A login may go out without TLS only to this computer.
bool isLoopback(std::string host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    for (char &c : host)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost")
        return true;
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

[[noreturn]] void throwAborted()
{
    throw IOException("Mail aborted: the service is stopping.", ErrorCode::IO);
}

// libcurl's progress callback, also called while a server keeps silent: non-zero ends the
// transfer.
int stopWhenAborted(void *client, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const SmtpClient *>(client)->isAborted() ? 1 : 0;
}

} // namespace

SmtpClient::SmtpClient()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_handle = curl_easy_init();
}

SmtpClient::~SmtpClient()
{
    if (m_handle)
        curl_easy_cleanup(static_cast<CURL *>(m_handle));
    curl_global_cleanup();
}

void SmtpClient::buildMessage(const SmtpRecipient &sender, const Recipients &to,
                              const Recipients &cc, const Recipients &, const std::string &subject,
                              const std::string &body)
{
    m_message.clear();
    m_sent = 0;
    m_message += "From: " + addressHeader(sender) + "\r\n";
    m_message += addressLine("To:", to);
    m_message += addressLine("Cc:", cc);
    m_message += "Subject: " + headerText(singleLine(subject)) + "\r\n";
    m_message += "Date: " + dateHeader() + "\r\n";
    m_message += "Message-ID: " + messageId(sender.getAddress()) + "\r\n";
    m_message += "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n"
                 "\r\n";
    m_message += withCrlf(body) + "\r\n";
}

int SmtpClient::getTimeout() const
{
    return m_timeout;
}

void SmtpClient::setTimeout(int ms)
{
    if (ms > 0)
        m_timeout = ms;
}

void SmtpClient::setConnection(const SmtpClientConnection &connection)
{
    m_connection.copy(connection);
}

void SmtpClient::abort()
{
    m_aborted = true;
}

void SmtpClient::resume()
{
    m_aborted = false;
}

bool SmtpClient::isAborted() const
{
    return m_aborted;
}

void SmtpClient::setCaFile(const std::string &path)
{
    m_caFile = path;
}

void SmtpClient::send(const SmtpClientConnection &connection, const SmtpRecipient &sender,
                      const Recipients &to, const Recipients &cc, const Recipients &bcc,
                      const char *body, const char *subject)
{
    setConnection(connection);
    transfer(sender, to, cc, bcc, qel::String::orEmpty(body), qel::String::orEmpty(subject));
}

void SmtpClient::send(const SmtpClientConnection &connection, const SmtpRecipient &sender,
                      const Recipients &to, const Recipients &cc, const Recipients &bcc,
                      const std::string &body, const std::string &subject)
{
    send(connection, sender, to, cc, bcc, body.c_str(), subject.c_str());
}

void SmtpClient::send(const SmtpRecipient &sender, const Recipients &to, const Recipients &cc,
                      const Recipients &bcc, const char *body, const char *subject)
{
    transfer(sender, to, cc, bcc, qel::String::orEmpty(body), qel::String::orEmpty(subject));
}

void SmtpClient::send(const SmtpRecipient &sender, const Recipients &to, const Recipients &cc,
                      const Recipients &bcc, const std::string &body, const std::string &subject)
{
    send(sender, to, cc, bcc, body.c_str(), subject.c_str());
}

void SmtpClient::send(const char *from, const char *to, const char *body, const char *subject)
{
    SmtpRecipient sender;
    sender.set(from, nullptr);
    Recipients recipients(1);
    recipients.front().set(to, nullptr);
    transfer(sender, recipients, Recipients(), Recipients(), qel::String::orEmpty(body),
             qel::String::orEmpty(subject));
}

void SmtpClient::send(const std::string &from, const std::string &to, const std::string &body,
                      const std::string &subject)
{
    send(from.c_str(), to.c_str(), body.c_str(), subject.c_str());
}

void SmtpClient::transfer(const SmtpRecipient &sender, const Recipients &to, const Recipients &cc,
                          const Recipients &bcc, const std::string &body,
                          const std::string &subject)
{
    buildMessage(sender, to, cc, bcc, subject, body);
    if (m_aborted)
        throwAborted();
    if (!m_handle)
        throw IOException("curl_easy_init() failed: no transfer handle.", ErrorCode::IO);
    const bool login = m_connection.hasAuth();
    if (login && !m_connection.isSsl() && !isLoopback(m_connection.getHost()))
        throw IOException("Login to \"" + m_connection.getHost()
                              + "\" refused without TLS: the password is never sent in the "
                                "clear.",
                          ErrorCode::IO);

    CURL *curl = static_cast<CURL *>(m_handle);
    // Every option of the last transfer goes, the login among them.
    curl_easy_reset(curl);
    curl_slist *recipients = nullptr;
    // Runs however the transfer ends: nothing on the handle may point at the list or the buffer
    // afterwards, and the login is gone from it.
    struct Cleanup
    {
        CURL *curl;
        curl_slist *&recipients;
        ~Cleanup()
        {
            curl_easy_reset(curl);
            curl_slist_free_all(recipients);
        }
    } cleanup { curl, recipients };

    for (const Recipients *list : { &to, &cc, &bcc }) {
        for (const SmtpRecipient &party : *list) {
            const std::string address = singleLine(party.getAddress());
            if (address.empty())
                continue;
            curl_slist *longer = curl_slist_append(recipients, address.c_str());
            if (!longer)
                throw OutOfMemoryException("No memory for the recipient list.",
                                           ErrorCode::OutOfMemory);
            recipients = longer;
        }
    }

    if (!recipients)
        throw IOException("No recipient address: the mail is not sent.", ErrorCode::IO);

    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &SmtpClient::readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Called from timer threads: no signals for time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenAborted);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Mails are rare: a fresh connection each time, closed with QUIT at the end.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, m_connection.toString().c_str());
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     long(m_connection.isSsl() ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    if (!m_caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.c_str());
    if (login) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_connection.getUser().c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_connection.getPassword().c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, singleLine(sender.getAddress()).c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE, long(m_message.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_timeout));
    // A server that accepts and then stops answering must not hold the caller's thread.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2L * m_timeout);
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer);

    const CURLcode result = curl_easy_perform(curl);
    m_lastResult = int(result);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        throwAborted();
    if (result != CURLE_OK) {
        const std::string reason = m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result);
        throw IOException("curl_easy_perform() failed: " + reason, ErrorCode::IO);
    }
}

size_t SmtpClient::readMessage(char *destination, size_t size, size_t count, void *data)
{
    auto *self = static_cast<SmtpClient *>(data);
    const size_t room = size * count;
    if (room == 0 || !destination || self->m_sent >= self->m_message.size())
        return 0;
    const size_t n = std::min(room, self->m_message.size() - self->m_sent);
    std::memcpy(destination, self->m_message.data() + self->m_sent, n);
    self->m_sent += n;
    return n;
}

} // namespace qel
