#include "device/deviceactionexecutor.h"

#include "qel/exception.h"
#include "qel/string.h"
#include "qel/system.h"
#include "qel/thread.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestravon {

namespace {

using qel::String;

const std::string::size_type npos = std::string::npos;

// An expression is given this many passes; each condition of a chain takes one.
const int maxPasses = 6;

[[noreturn]] void syntaxError(const std::string &statement)
{
    throw qel::DataFormatException("Error: Invalid syntax in <" + statement + ">.",
                                   qel::ErrorCode::DataFormat);
}

[[noreturn]] void paramError(const std::string &name)
{
    throw qel::NotFoundException("Error: param <" + name + "> not found.",
                                 qel::ErrorCode::NotFound);
}

// Only the characters of a decimal number (an empty text too).
bool isNumeric(const std::string &text)
{
    return text.find_first_not_of("01234567890.-+") == npos;
}

// A parameter as a script uses it in text: its integer value in decimal.
std::string valueText(const qel::Variant &value)
{
    return String::toString(value.toInt());
}

// Action and parameter names match in lower case, the model's other names in upper case; the
// first match in name order wins.
template<typename Map>
const typename Map::mapped_type *findFolded(const Map &map, const std::string &name,
                                            std::string (*fold)(const std::string &))
{
    const std::string wanted = fold(name);
    for (const auto &entry : map) {
        if (fold(entry.first) == wanted)
            return &entry.second;
    }
    return nullptr;
}

template<typename Map>
const typename Map::mapped_type *findLower(const Map &map, const std::string &name)
{
    return findFolded(map, name, &String::toLower);
}

template<typename Map>
const typename Map::mapped_type *findUpper(const Map &map, const std::string &name)
{
    return findFolded(map, name, &String::toUpper);
}

// The text of the named const, or the text itself when there is no such const.
std::string constOr(const DeviceConfig &config, const std::string &text)
{
    const DevicePair *constant = findUpper(config.consts, text);
    return constant ? constant->value : text;
}

// A double held as a 32-bit integer, truncated toward zero; the script is invalid when the
// value is not finite (a division by zero) or out of range.
std::int32_t truncated(double value, const std::string &statement)
{
    if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0)
        syntaxError(statement);
    return std::int32_t(value);
}

// The arithmetic and condition forms of an assignment's source, read from the first "(" of
// the statement. Each pass either gives the result or leaves the work to the next pass.
class Expression
{
public:
    Expression(const std::string &statement, const DeviceAction &action, const DeviceConfig &config)
        : m_statement(statement)
        , m_text(statement.substr(statement.find('(')))
        , m_action(action)
        , m_config(config)
    { }

    // The result: a number in decimal, or the text a condition chose.
    std::string evaluate()
    {
        for (int pass = 0; pass < maxPasses; ++pass) {
            std::string result;
            const bool done = charAt(m_pos + 1) == '$' ? condition(result) : arithmetic(result);
            if (done)
                return result;
        }
        paramError(m_name);
    }

private:
    char charAt(std::string::size_type pos) const
    {
        if (pos >= m_text.size())
            syntaxError(m_statement);
        return m_text[pos];
    }

    // The text from `from` up to `to`; a position that lies beyond the text makes the
    // statement invalid.
    std::string slice(std::string::size_type from, std::string::size_type to) const
    {
        if (from == npos || to == npos || from > to || to > m_text.size())
            syntaxError(m_statement);
        return m_text.substr(from, to - from);
    }

    std::string tail(std::string::size_type from) const { return slice(from, m_text.size()); }

    std::string::size_type find(const char *what, std::string::size_type from) const
    {
        return from == npos || from > m_text.size() ? npos : m_text.find(what, from);
    }

    // A parameter the script names must be there: writing a value made up for a misspelt
    // name could command the unit into something nobody asked for.
    const qel::Variant &param(const std::string &name)
    {
        m_name = name;
        const qel::Variant *value = findLower(m_action.params, name);
        if (!value)
            paramError(name);
        return *value;
    }

    // (K-$p), (K-($p/D)) and (K-($p/D)*(V/T)), then the mask and the shift.
    bool arithmetic(std::string &result)
    {
        if (charAt(m_pos + 1) == '(')
            ++m_pos;
        const std::string::size_type minus = find("-", m_pos + 1);
        std::string::size_type termEnd;
        if (find("/", m_pos + 1) == npos) {
            termEnd = find(")", m_pos + 1);
            if (termEnd == npos)
                syntaxError(m_statement);
            if (minus == npos || minus + 1 >= m_text.size() || m_text[minus + 1] != '$')
                return false;
            const int k = String::hexToInt(slice(m_pos + 1, minus), 0);
            m_accumulator
                = std::int32_t(std::int64_t(k) - param(slice(minus + 2, termEnd)).toInt());
        } else {
            if (minus == npos || minus + 2 >= m_text.size() || m_text[minus + 2] != '$')
                return false;
            m_accumulator = String::hexToInt(slice(m_pos + 1, minus), 0);
            const std::string::size_type slash = find("/", minus + 3);
            m_float = param(slice(minus + 3, slash)).toFloat();
            const std::string::size_type star = find("*", slash + 1);
            if (star == npos) {
                const std::string::size_type close = find(")", slash + 1);
                divide(slice(slash + 1, close));
                termEnd = close + 1;
            } else {
                divide(slice(slash + 1, star - 1));
                const std::string::size_type close = find(")", star + 1);
                const std::string::size_type over = find("/", star + 1);
                const std::string var = slice(star + 2, over);
                const std::string t = slice(over + 1, close);
                m_name = var;
                // The factor counts only for a var of the model; its value is not used.
                if (!isNumeric(var) && findUpper(m_config.vars, var)) {
                    const double factor = truncated(60.0 / String::toFloat(t, 0.0f), m_statement);
                    m_accumulator = truncated(double(m_accumulator) * factor, m_statement);
                    termEnd = close + 1;
                } else {
                    termEnd = close;
                }
            }
        }
        m_next = termEnd + 1;
        return maskAndShift(termEnd, result);
    }

    // F / D taken off the accumulator.
    void divide(const std::string &divisor)
    {
        m_float = float(double(m_float) / String::toFloat(divisor, 0.0f));
        m_accumulator = truncated(double(m_accumulator) - double(m_float), m_statement);
    }

    // "&M" to the end, or "&M)>>S".
    bool maskAndShift(std::string::size_type termEnd, std::string &result)
    {
        if (find(")", m_next) == npos) {
            if (find("&", m_next) == npos)
                return false;
            const int mask = String::hexToInt(tail(termEnd + 2), 0);
            result = String::toString(mask & m_accumulator);
            return true;
        }
        const std::string::size_type amp = find("&", m_next);
        const std::string::size_type close = find(")", amp + 1);
        if (amp == npos || close == npos)
            return false;
        const int mask = String::hexToInt(slice(amp + 1, close), 0);
        if (find(")", close + 1) != npos || find(">", close + 1) == npos)
            paramError(m_name);
        const int shift = String::toInt(tail(close + 3), 0);
        result = String::toString((mask & m_accumulator) >> (((shift % 32) + 32) % 32));
        return true;
    }

    // ($p==T)?X:Y and ($p<=T)?X:Y; a false condition followed by another goes on with it in
    // the next pass.
    bool condition(std::string &result)
    {
        // This condition's own ")", and its own operator, whichever of the two comes first.
        const std::string::size_type close = find(")", m_pos);
        const std::string::size_type equal = find("==", m_pos);
        const std::string::size_type atMost = find("<=", m_pos);
        const std::string::size_type op = equal < atMost ? equal : atMost;
        const std::string::size_type open = find("($", m_pos);
        if (close == npos || op == npos || open == npos)
            syntaxError(m_statement);
        m_next = close;
        const qel::Variant &value = param(slice(open + 2, op));
        const std::string limit = slice(op + 2, close);
        bool holds;
        if (op == equal) {
            holds = valueText(value) == limit;
        } else {
            // As numbers: 10 is not at most 9.
            const double number = String::toDouble(limit, std::nan(""));
            if (std::isnan(number))
                syntaxError(m_statement);
            holds = double(value.toInt()) <= number;
        }
        if (holds) {
            const std::string::size_type question = find("?", op);
            const std::string::size_type colon = find(":", close);
            if (question == npos || colon == npos || question + 1 > colon)
                return false;
            const std::string chosen = slice(question + 1, colon);
            if (isNumeric(chosen)) {
                result = chosen;
                return true;
            }
            const DevicePair *constant = findUpper(m_config.consts, chosen);
            if (!constant)
                return false;
            result = constant->value;
            return true;
        }
        const std::string::size_type following = find("(", close);
        if (following != npos) {
            m_pos = following + 1 < m_text.size() && m_text[following + 1] == '(' ? following + 1
                                                                                  : following;
            return false;
        }
        const std::string::size_type colon = find(":", op);
        if (colon == npos)
            return false;
        const std::string::size_type end = find(")", colon + 1);
        if (end == npos) {
            result = tail(colon + 1);
            return true;
        }
        const std::string otherwise = slice(colon + 1, end);
        const DevicePair *constant
            = isNumeric(otherwise) ? nullptr : findUpper(m_config.consts, otherwise);
        if (!constant)
            return false;
        result = constant->value;
        return true;
    }

    const std::string &m_statement;
    const std::string m_text;
    const DeviceAction &m_action;
    const DeviceConfig &m_config;
    std::string::size_type m_pos = 0;
    std::string::size_type m_next = 0;
    std::int32_t m_accumulator = 0;
    float m_float = 0.0f;
    std::string m_name; // the name the evaluation took last, for its failure text
};

} // namespace

DeviceActionExecutor::DeviceActionExecutor(MemoryWriter &device, const DeviceConfig &deviceConfig,
                                           qel::Thread *thread)
    : m_device(device)
    , m_config(deviceConfig)
    , m_thread(thread)
{ }

DeviceActionExecutor::~DeviceActionExecutor() = default;

void DeviceActionExecutor::runAssignment(const std::string &statement, const DeviceAction &action)
{
    const std::vector<std::string> pieces = String::split(statement, '=');
    const std::string target = pieces.empty() ? std::string() : pieces[0];
    std::string source = pieces.size() < 2 ? std::string() : pieces[1];
    if (target.empty() || source.empty()) {
        throw qel::DataFormatException("Error: assignment (" + (target.empty() ? "<empty>" : target)
                                           + "=" + (source.empty() ? "<empty>" : source) + ") in <"
                                           + statement + "> is invalid.",
                                       qel::ErrorCode::DataFormat);
    }

    if (source[0] == '$') {
        const qel::Variant *value = findLower(action.params, source.substr(1));
        if (!value)
            paramError(source.substr(1));
        source = valueText(*value);
    }
    if (!isNumeric(source))
        source = constOr(m_config, source);
    if (statement.find('(') != npos)
        source = Expression(statement, action, m_config).evaluate();

    const float number = String::toFloat(source, -1.0f);
    if (!std::isfinite(number) || number <= -1.0f || number >= 256.0f) {
        throw qel::DataFormatException("Error: value (" + source + ") in <" + target
                                           + "> is invalid.",
                                       qel::ErrorCode::DataFormat);
    }
    const auto value = std::uint8_t(int(number));

    const DeviceAlias *alias = findUpper(m_config.aliases, target);
    if (!alias) {
        throw qel::NotFoundException("Error: var/flag <" + target + "> not found.",
                                     qel::ErrorCode::NotFound);
    }
    const int address = int(alias->addr);
    bool accepted;
    if (unsigned(alias->bit) > 7) {
        accepted = m_device.writeByte(address, value);
    } else {
        const auto mask = std::uint8_t(1u << alias->bit);
        accepted = value != 0 ? m_device.setBits(address, mask)
                              : m_device.clearBits(address, std::uint8_t(~mask));
    }
    // A refused write is a command that did not happen: the script must not go on as if it had.
    if (!accepted) {
        throw qel::IOException("Error: write of <" + target + "> refused by the device.",
                               qel::ErrorCode::IO);
    }
}

void DeviceActionExecutor::runCall(const std::string &statement, const DeviceAction &action)
{
    const std::string::size_type open = statement.find('(');
    const std::string::size_type close = statement.find(')');
    if (open == npos || close == npos || open < 1 || close < 2 || close < open)
        syntaxError(statement);

    const std::string name = statement.substr(0, open);
    std::vector<std::string> arguments;
    if (close > open + 1)
        arguments = String::split(statement.substr(open + 1, close - open - 1), ',');
    for (std::string &argument : arguments) {
        if (argument.empty())
            continue;
        if (argument[0] == '$') {
            const qel::Variant *value = findLower(action.params, argument.substr(1));
            if (!value)
                paramError(argument.substr(1));
            argument = valueText(*value);
        } else if (!isNumeric(argument)) {
            argument = constOr(m_config, argument);
        }
    }

    if (String::toLower(name) != "delay")
        return;
    const unsigned long interval = arguments.empty() ? 0 : String::toULong(arguments[0], 0);
    if (interval == 0) {
        throw qel::DataFormatException("Error: Invalid arg for delay(interval).",
                                       qel::ErrorCode::DataFormat);
    }
    // A pause holds the unit's polling, and a stop of the service waits for it.
    const int ms = int(interval < MaxDelayMs ? interval : MaxDelayMs);
    if (!m_thread) {
        qel::System::sleep(ms);
        return;
    }
    if (m_thread->sleepUnlessStopped(ms)) {
        throw qel::IllegalStateException("Error: delay interrupted, the thread is stopping.",
                                         qel::ErrorCode::IllegalState);
    }
}

void DeviceActionExecutor::run(const std::string &name, const DeviceAction &action)
{
    const DevicePair *script = findLower(m_config.actions, name);
    if (!script || script->value.empty()) {
        throw qel::NotFoundException("Error: Action <" + name + "> not found into devices.xml",
                                     qel::ErrorCode::NotFound);
    }
    // Empty pieces are kept: two ";" in a row, or one at the end, are invalid statements.
    std::vector<std::string> statements = String::split(script->value, ';');
    for (const std::string &statement : statements) {
        if (statement.find('=') != npos)
            runAssignment(statement, action);
        else if (statement.find('(') != npos && statement.find(')') != npos)
            runCall(statement, action);
        else
            syntaxError(statement);
    }
}

} // namespace kestravon
