#pragma once

#include "object.h"

#include <memory>
#include <string>

namespace qel {

// Evaluates ECMAScript programs (Qt Script) in one engine, so that what one program defines is
// seen by the later ones. The program text is taken as Latin-1.
//
// A program that fails (syntax or run-time error) or is aborted at the time limit gives the
// type's zero, never the engine's error value; failed() and errorText() then say why. The time
// limit is shared by every evaluation of one processor and counted from its construction: a
// program that loops is aborted once the limit has passed, and so is any later one that loops.
// A processor belongs to the thread that made it; the process must have an application object.
class ScriptProcessor : public Object
{
public:
    static constexpr int DefaultTimeLimitMs = 1000;

    explicit ScriptProcessor(int timeLimitMs = DefaultTimeLimitMs);
    ~ScriptProcessor() override;

    ScriptProcessor(const ScriptProcessor &) = delete;
    ScriptProcessor &operator=(const ScriptProcessor &) = delete;

    // A null or empty program gives the type's zero without running the engine. Integers are
    // truncated toward zero and held within the type's range (NaN gives 0); `long` keeps the
    // suite's 32-bit range; evaluateUInt is ECMAScript's ToUint32.
    virtual int evaluateInt(const char *program);
    virtual unsigned int evaluateUInt(const char *program);
    virtual long evaluateLong(const char *program);
    virtual unsigned long evaluateULong(const char *program);
    virtual long long evaluateLongLong(const char *program);
    virtual unsigned long long evaluateULongLong(const char *program);
    virtual float evaluateFloat(const char *program);
    virtual double evaluateDouble(const char *program);
    virtual std::string evaluateString(const char *program);
    virtual bool evaluateBool(const char *program);

    virtual int evaluateInt(const std::string &program);
    virtual unsigned int evaluateUInt(const std::string &program);
    virtual long evaluateLong(const std::string &program);
    virtual unsigned long evaluateULong(const std::string &program);
    virtual long long evaluateLongLong(const std::string &program);
    virtual unsigned long long evaluateULongLong(const std::string &program);
    virtual float evaluateFloat(const std::string &program);
    virtual double evaluateDouble(const std::string &program);
    virtual std::string evaluateString(const std::string &program);
    virtual bool evaluateBool(const std::string &program);

    // Global variables for the later programs; the name is taken as Latin-1, as programs are.
    virtual void setNumber(const std::string &name, double value);
    virtual void setBool(const std::string &name, bool value);

    // About the last evaluation: whether it failed, whether the time limit ended it, and the
    // engine's text for the failure ("" after a success).
    virtual bool failed() const;
    virtual bool timedOut() const;
    virtual std::string errorText() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qel
