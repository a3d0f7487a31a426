#include "smtpclient.h"

#include "mailservercheck.h"

#include "qel/exception.h"
#include "qel/net/net.h"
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
#include <set>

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

// Printable ASCII and blanks: what a header may carry as it is.
bool isPlainText(const std::string &text)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c >= 0x7F)
            return false;
    }
    // A reader would decode what looks like an encoded word.
    return text.find("=?") == std::string::npos;
}

// Room for a header's text on its line, under the 998 bytes a line may have in all.
constexpr size_t MaxHeaderText = 900;
// Where an address list is folded: the 78 characters a line should keep to.
constexpr size_t FoldColumn = 78;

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
    return isPlainText(text) && text.size() <= MaxHeaderText ? text : encodedWords(text);
}

bool isAtext(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// A display name as a phrase: words of atext as they are, anything else ('.' included, which
// strict readers flag) quoted; text outside ASCII, or too long for a line, encoded.
std::string displayName(const std::string &name)
{
    if (!isPlainText(name) || name.size() > MaxHeaderText)
        return encodedWords(name);
    bool words = name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos;
    for (unsigned char c : name)
        words = words && (c == ' ' || isAtext(c));
    if (words)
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

// The length of the last line of text.
size_t lastLineLength(const std::string &text)
{
    const size_t end = text.rfind("\r\n");
    return end == std::string::npos ? text.size() : text.size() - end - 2;
}

// A header line of a list, folded after a comma where the next party would pass the fold
// column; none when no party has an address, as strict servers refuse an empty one.
std::string addressLine(const char *name, const SmtpClient::Recipients &parties)
{
    std::string line = name;
    bool first = true;
    for (const SmtpRecipient &party : parties) {
        const std::string item = addressHeader(party);
        if (item.empty())
            continue;
        const size_t width
            = item.find("\r\n") == std::string::npos ? item.size() : item.find("\r\n");
        if (first)
            line += ' ';
        else
            line += lastLineLength(line) + 1 + width > FoldColumn ? ",\r\n " : ",";
        line += item;
        first = false;
    }
    return first ? std::string() : line + "\r\n";
}

bool hasLongLine(const std::string &text)
{
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find("\r\n", begin);
        if ((end == std::string::npos ? text.size() : end) - begin > 998)
            return true;
        if (end == std::string::npos)
            return false;
        begin = end + 2;
    }
}

// RFC 2045 quoted-printable of CRLF text: hard line ends kept, soft ones ("=") keep each line
// within 76 characters.
std::string quotedPrintable(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size() + text.size() / 4);
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            result += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        const bool lineEnd = i + 1 == text.size() || text.compare(i + 1, 2, "\r\n") == 0;
        std::string piece;
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd))
            piece = char(c);
        else
            piece = { '=', hex[c >> 4], hex[c & 15] };
        // The last line's piece may take the column a soft break would need.
        if (column + piece.size() > (lineEnd ? 76 : 75)) {
            result += "=\r\n";
            column = 0;
        }
        result += piece;
        column += piece.size();
    }
    return result;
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
    m_message += addressLine("From:", { sender });
    m_message += addressLine("To:", to);
    m_message += addressLine("Cc:", cc);
    m_message += "Subject: " + headerText(singleLine(subject)) + "\r\n";
    m_message += "Date: " + dateHeader() + "\r\n";
    m_message += "Message-ID: " + messageId(sender.getAddress()) + "\r\n";
    // Every server takes 7-bit lines of at most 998 bytes; anything else goes quoted-printable.
    const std::string text = withCrlf(body);
    const bool plain = isAscii(text) && !hasLongLine(text);
    m_message += "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: ";
    m_message += plain ? "7bit\r\n\r\n" : "quoted-printable\r\n\r\n";
    m_message += (plain ? text : quotedPrintable(text)) + "\r\n";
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

void SmtpClient::setServerAccount(const std::string &account)
{
    m_serverAccount = account;
}

void SmtpClient::setEnvelopeOnly(const std::vector<std::string> &addresses)
{
    m_envelopeOnly = addresses;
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
    // The limit serves one send, whatever comes of it.
    const std::vector<std::string> only = std::move(m_envelopeOnly);
    m_envelopeOnly.clear();
    m_refusals.clear();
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
    curl_slist *resolve = nullptr;
    // Runs however the transfer ends: nothing on the handle may point at the lists or the
    // buffer afterwards, and the login is gone from it.
    struct Cleanup
    {
        CURL *curl;
        curl_slist *&recipients;
        curl_slist *&resolve;
        ~Cleanup()
        {
            curl_easy_reset(curl);
            curl_slist_free_all(recipients);
            curl_slist_free_all(resolve);
        }
    } cleanup { curl, recipients, resolve };

    auto append = [](curl_slist *&list, const std::string &text) {
        curl_slist *longer = curl_slist_append(list, text.c_str());
        if (!longer)
            throw OutOfMemoryException("No memory for the recipient list.", ErrorCode::OutOfMemory);
        list = longer;
    };
    std::set<std::string> listed;
    for (const Recipients *list : { &to, &cc, &bcc }) {
        for (const SmtpRecipient &party : *list) {
            const std::string address = singleLine(party.getAddress());
            if (address.empty() || !listed.insert(address).second)
                continue;
            if (only.empty() || std::find(only.begin(), only.end(), address) != only.end())
                append(recipients, address);
        }
    }

    if (!recipients)
        throw IOException("No recipient address: the mail is not sent.", ErrorCode::IO);

    // A server of this computer gets nothing unless its port is held by whom it should be,
    // and the connection goes to the address checked, not on to another the name gives.
    const MailServerCheck::Verdict verdict
        = MailServerCheck::check(m_connection.getHost(), m_connection.getPort(), m_serverAccount);
    if (!verdict.send)
        throw IOException(verdict.reason, ErrorCode::IO);
    Net::Address numeric;
    if (!verdict.address.empty() && !Net::parseAddress(m_connection.getHost(), numeric)) {
        const bool six = verdict.address.find(':') != std::string::npos;
        append(resolve,
               m_connection.getHost() + ":" + std::to_string(m_connection.getPort()) + ":"
                   + (six ? "[" + verdict.address + "]" : verdict.address));
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    }

    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &SmtpClient::readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // The trace tells which recipient a refusal is for and what the server said; it never
    // keeps a command but RCPT's address, so the login does not stay in memory.
    m_command = Command::Other;
    m_recipient.clear();
    m_reply.clear();
    m_failure.clear();
    m_accepted = 0;
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &SmtpClient::trace);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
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
    // One refused recipient does not keep the mail from the others. Debian 12's libcurl knows
    // the option only by its first, misspelt name, which later versions keep as an alias.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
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
    if (result == CURLE_OK)
        return;
    std::string reason = m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result);
    bool final = false;
    if (!m_failure.empty()) {
        reason += "; the server answered \"" + m_failure + "\"";
        final = m_failure.front() == '5';
    } else if (m_accepted == 0 && !m_refusals.empty()) {
        reason += "; every recipient refused:";
        final = true;
        for (const Refusal &refusal : m_refusals) {
            reason += " " + refusal.address + " (\"" + refusal.reply + "\")";
            final = final && refusal.permanent();
        }
        m_refusals.clear();
    }
    // Only the server's own refusals are final, never a connection that broke or timed out.
    final = final
        && (result == CURLE_SEND_ERROR || result == CURLE_LOGIN_DENIED
            || result == CURLE_WEIRD_SERVER_REPLY);
    if (final)
        throw ProtocolException("curl_easy_perform() failed: " + reason, ErrorCode::IO);
    throw IOException("curl_easy_perform() failed: " + reason, ErrorCode::IO);
}

int SmtpClient::trace(void *, int type, char *data, size_t size, void *client)
{
    auto *self = static_cast<SmtpClient *>(client);
    if (type == CURLINFO_HEADER_OUT)
        self->onCommand(data, size);
    else if (type == CURLINFO_HEADER_IN)
        self->onReplyLine(data, size);
    return 0;
}

void SmtpClient::onCommand(const char *data, size_t size)
{
    const std::string head(data, std::min<size_t>(size, 8));
    m_recipient.clear();
    if (qel::String::toUpper(head) == "RCPT TO:") {
        m_command = Command::Recipient;
        const std::string line(data, size);
        const size_t lt = line.find('<');
        const size_t gt = line.find('>', lt);
        if (lt != std::string::npos && gt != std::string::npos)
            m_recipient = line.substr(lt + 1, gt - lt - 1);
    } else if (qel::String::toUpper(head.substr(0, 4)) == "QUIT") {
        m_command = Command::Quit;
    } else {
        m_command = Command::Other;
    }
}

void SmtpClient::onReplyLine(const char *data, size_t size)
{
    // Outside text for the log: one line, printable, of a size a log line takes.
    std::string line;
    for (size_t i = 0; i < size && line.size() < 400; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != 0x7F)
            line += char(c);
    }
    if (line.size() < 3)
        return;
    const bool last = line.size() < 4 || line[3] != '-';
    // "250-a", "250 b": "250 a b".
    if (m_reply.empty())
        m_reply = line.substr(0, 3);
    if (line.size() > 4 && m_reply.size() < 600)
        m_reply += " " + line.substr(4);
    if (!last)
        return;
    const std::string reply = std::move(m_reply);
    m_reply.clear();
    const bool refused = reply.front() >= '4';
    switch (m_command) {
    case Command::Recipient:
        if (refused)
            m_refusals.push_back({ m_recipient, reply });
        else
            ++m_accepted;
        break;
    case Command::Quit:
        break; // after the outcome
    case Command::Other:
        if (refused)
            m_failure = reply;
        else
            m_failure.clear();
        break;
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
