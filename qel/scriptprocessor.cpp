/*
 * Evaluates script programs with QtScript and converts the result to the C++ type asked for. Each
 * evaluate method passes its program to Private::run, which handles the time limit and failures,
 * and then does its own conversion. A failed or empty program yields an invalid value, which
 * becomes 0, false or an empty string. One engine serves all runs, so globals set through
 * setNumber or setBool, or left by a program, are there for the next one.
 */
#include "scriptprocessor.h"

#include "utf8.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScriptEngine>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qel {

namespace {

// Between two looks at the clock while a program runs, in ms of the thread's CPU time.
const int checkIntervalMs = 20;

// Truncated toward zero and held within Range; NaN gives 0.
template<typename Range> Range truncated(double value)
{
    using Limits = std::numeric_limits<Range>;
    // NaN fails both comparisons below and would reach the cast, whose result would be undefined.
    if (std::isnan(value))
        return 0;
    // For 64-bit ranges the maximum rounds up to 2^63 as a double, so the test must include
    // equality: casting 2^63 itself would overflow.
    if (value >= double(Limits::max()))
        return Limits::max();
    if (value <= double(Limits::lowest()))
        return Limits::lowest();
    // By now the value fits: -3.7 becomes -3, while 3e9 as an int was already held at 2147483647.
    return Range(value);
}

// Within this magnitude the variant's rounding conversion cannot overflow.
const double variantSafe = 9.0e18;

// Names are decoded as Latin-1, like the program text in run(), so both spell a variable the same
// way.
QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), int(text.size()));
}

// A thread that Qt did not start has no event dispatcher until something needs one; an event
// loop object makes it, so the watchdog runs on such threads too.
void ensureEventDispatcher()
{
    QEventLoop loop;
}

} // namespace

// The engine with its watchdog and the outcome of the last run. The clock starts in the
// constructor and is not restarted, so the time limit covers the object's whole life, including
// time between programs, and not each program separately.
struct ScriptProcessor::Private
{
    explicit Private(int limit)
        : timeLimitMs(limit)
    {
        clock.start();
        // The engine looks at its events now and then while a program runs; the watchdog is
        // one of them, so it can abort the program on this thread, where that is safe.
        engine.setProcessEventsInterval(checkIntervalMs);
        watchdog.setSingleShot(true);
        watchdog.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            // A timeout that arrives while nothing is being evaluated is ignored, so it cannot
            // mark a finished run as timed out.
            if (engine.isEvaluating()) {
                timedOut = true;
                engine.abortEvaluation();
            }
        });
    }

    // The program's value; an invalid value for an empty program or a failure.
    QScriptValue run(const char *program)
    {
        // The outcome is reset first, even for an empty program, which therefore counts as a
        // success without a value.
        failed = false;
        timedOut = false;
        error.clear();
        if (!program || !*program)
            return QScriptValue();
        // With a limit of 1000 ms and 400 ms gone since construction, this program gets 600 ms.
        // Once the limit is used up the timer starts at 0 and fires when the engine next processes
        // events.
        const qint64 left = timeLimitMs - clock.elapsed();
        watchdog.start(int(left > 0 ? left : 0));
        QScriptValue result = engine.evaluate(QString::fromLatin1(program), QString(), 1);
        watchdog.stop();
        // Tested before the exception so that an aborted program reports the time limit and not
        // some other error.
        if (timedOut) {
            failed = true;
            error = QStringLiteral("Time limit of %1 ms reached").arg(timeLimitMs);
        } else if (engine.hasUncaughtException()) {
            failed = true;
            // After an uncaught exception evaluate() returns the thrown value, so its text is the
            // error message.
            error = result.toString();
        }
        if (!failed)
            return result;
        // The engine is reused, so a pending exception must not carry over into the next run.
        engine.clearExceptions();
        return QScriptValue();
    }

    QScriptEngine engine;
    // Declared after the engine and so destroyed before it; its handler uses the engine.
    QTimer watchdog;
    QElapsedTimer clock;
    int timeLimitMs;
    bool failed = false;
    bool timedOut = false;
    QString error;
};

ScriptProcessor::ScriptProcessor(int timeLimitMs)
{
    // Must come before any program runs, since the watchdog timer cannot start on a thread without
    // a dispatcher.
    ensureEventDispatcher();
    d = std::make_unique<Private>(timeLimitMs);
}

ScriptProcessor::~ScriptProcessor() = default;

int ScriptProcessor::evaluateInt(const char *program)
{
    const QScriptValue value = d->run(program);
    // Out-of-range results are held at the limits of int. A valid result that is not a number,
    // such as undefined, converts to NaN and gives 0.
    return value.isValid() ? truncated<int>(value.toNumber()) : 0;
}

unsigned int ScriptProcessor::evaluateUInt(const char *program)
{
    const QScriptValue value = d->run(program);
    // Wraps modulo 2^32 instead of stopping at the limits: -1 gives 4294967295.
    return value.isValid() ? value.toUInt32() : 0;
}

long ScriptProcessor::evaluateLong(const char *program)
{
    const QScriptValue value = d->run(program);
    // Held to 32 bits even where long has 64, so the result is the same on each platform.
    return value.isValid() ? truncated<std::int32_t>(value.toNumber()) : 0;
}

unsigned long ScriptProcessor::evaluateULong(const char *program)
{
    const QScriptValue value = d->run(program);
    if (!value.isValid())
        return 0;
    // Truncates to 64 bits first and then keeps the low 32: 4294967298 gives 2 and -1 gives
    // 4294967295.
    return static_cast<std::uint32_t>(truncated<std::int64_t>(value.toNumber()));
}

long long ScriptProcessor::evaluateLongLong(const char *program)
{
    const QScriptValue value = d->run(program);
    // The negated comparison also catches NaN, which then gives 0. Smaller numbers go through the
    // variant and are rounded, so 2.7 gives 3, unlike in evaluateInt, where it gives 2.
    if (value.isNumber() && !(std::fabs(value.toNumber()) < variantSafe))
        return truncated<long long>(value.toNumber());
    return value.toVariant().toLongLong();
}

unsigned long long ScriptProcessor::evaluateULongLong(const char *program)
{
    const QScriptValue value = d->run(program);
    // Negative numbers and NaN take this branch and give 0; numbers from 9.0e18 up are truncated
    // and held at the maximum.
    if (value.isNumber() && !(value.toNumber() >= 0 && value.toNumber() < variantSafe))
        return truncated<unsigned long long>(value.toNumber());
    return value.toVariant().toULongLong();
}

float ScriptProcessor::evaluateFloat(const char *program)
{
    const QScriptValue value = d->run(program);
    if (!value.isValid())
        return 0.0f;
    // NaN passes the range test below and stays NaN in the float.
    const double number = value.toNumber();
    // Beyond the float range the narrowing is left to no compiler: it is infinite.
    if (std::fabs(number) > double(std::numeric_limits<float>::max()))
        return number > 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    return float(number);
}

double ScriptProcessor::evaluateDouble(const char *program)
{
    const QScriptValue value = d->run(program);
    return value.isValid() ? value.toNumber() : 0.0;
}

std::string ScriptProcessor::evaluateString(const char *program)
{
    const QScriptValue value = d->run(program);
    // Undefined is a valid value and gives the text "undefined"; only a failed or empty program
    // gives an empty string.
    return value.isValid() ? Utf8::fromQString(value.toString()) : std::string();
}

bool ScriptProcessor::evaluateBool(const char *program)
{
    const QScriptValue value = d->run(program);
    return value.isValid() && value.toBool();
}

// This and the other string overloads pass on a C string, so a program ends at its first zero
// byte.
int ScriptProcessor::evaluateInt(const std::string &program)
{
    return evaluateInt(program.c_str());
}

unsigned int ScriptProcessor::evaluateUInt(const std::string &program)
{
    return evaluateUInt(program.c_str());
}

long ScriptProcessor::evaluateLong(const std::string &program)
{
    return evaluateLong(program.c_str());
}

unsigned long ScriptProcessor::evaluateULong(const std::string &program)
{
    return evaluateULong(program.c_str());
}

long long ScriptProcessor::evaluateLongLong(const std::string &program)
{
    return evaluateLongLong(program.c_str());
}

unsigned long long ScriptProcessor::evaluateULongLong(const std::string &program)
{
    return evaluateULongLong(program.c_str());
}

float ScriptProcessor::evaluateFloat(const std::string &program)
{
    return evaluateFloat(program.c_str());
}

double ScriptProcessor::evaluateDouble(const std::string &program)
{
    return evaluateDouble(program.c_str());
}

std::string ScriptProcessor::evaluateString(const std::string &program)
{
    return evaluateString(program.c_str());
}

bool ScriptProcessor::evaluateBool(const std::string &program)
{
    return evaluateBool(program.c_str());
}

void ScriptProcessor::setNumber(const std::string &name, double value)
{
    // Becomes a global variable of the script and keeps its value for later programs until it is
    // set again.
    d->engine.globalObject().setProperty(latin1(name), QScriptValue(value));
}

void ScriptProcessor::setBool(const std::string &name, bool value)
{
    d->engine.globalObject().setProperty(latin1(name), QScriptValue(value));
}

bool ScriptProcessor::failed() const
{
    // Describes the latest evaluate call only, and is false before the first one. It tells a real
    // 0 or empty result from a failure.
    return d->failed;
}

bool ScriptProcessor::timedOut() const
{
    return d->timedOut;
}

std::string ScriptProcessor::errorText() const
{
    // Empty unless the latest program failed.
    return Utf8::fromQString(d->error);
}

} // namespace qel
