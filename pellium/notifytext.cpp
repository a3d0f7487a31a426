/*
 * Turns a unit's previous and current readings into the body of a notification mail, and a mail
 * configuration into the body of a test mail. Event lines are gathered in a fixed order: raised
 * status flags, return to mains, new failures, countdown changes, then the charge report. That
 * order matters, because the earlier steps start or reset the battery state that the last one
 * reads. Nothing is kept here between calls: the zero mark and the battery state belong to the
 * caller and are updated through references.
 */
#include "notifytext.h"

#include "model/eventtexts.h"
#include "model/telvoflagscomparator.h"

namespace kestravon {

namespace {

// The causes whose countdown is announced with its length: cause, shutdown setting, unit word.
// PowerLook's is announced without one.
#define PELLIUM_COUNTDOWN_CAUSES(X)                                                                \
    X(Manual, counterManual, " segundos")                                                          \
    X(EndAutonomy, counterOpBattery, " minutos")                                                   \
    X(LoBattery, counterLoBattery, " segundos")                                                    \
    X(Failure, counterFailure, " segundos")                                                        \
    X(Scheduled, counterTimer, " segundos")

// The line with the product text in place of "{p}"; the product text itself is not scanned.
std::string withProduct(const char *line, const std::string &product)
{
    const std::string text(line);
    const std::size_t at = text.find("{p}");
    // Only the first "{p}" is replaced, and a line without one comes back unchanged; the 3 is the
    // length of the marker.
    return at == std::string::npos ? text : text.substr(0, at) + product + text.substr(at + 3);
}

// The length told is the configured one for the cause, not the time left in the countdown.
std::string countdownLine(const Regressive &countdown, const DeviceShutCfg &settings,
                          const std::string &product)
{
    switch (countdown.cause()) {
// The second argument is pasted as a member name, so LoBattery with counterLoBattery at 60 gives
// "60 segundos".
#define PELLIUM_COUNTDOWN_LINE(cause, counter, unitWord)                                           \
    case RegressiveCause::cause:                                                                   \
        return "O produto: " + product + ", será desligado em " + std::to_string(settings.counter) \
            + unitWord + ".\r\nMotivo do shutdown: " + countdownReason(cause) + ".";
        PELLIUM_COUNTDOWN_CAUSES(PELLIUM_COUNTDOWN_LINE)
#undef PELLIUM_COUNTDOWN_LINE
    default:
        // The reason is joined by literal concatenation, so the macro must stay a string literal.
        return "O produto: " + product
            + ", será desligado.\r\nMotivo do shutdown: " KES_UNKNOWN_COUNTDOWN_REASON ".";
    }
}

} // namespace

// The unit is not moved on here: a second call with the same readings tells the same flag and
// failure events again.
std::string NotifyText::events(const TelvoData &unit, bool &zeroReached,
                               BatteryReportState &battery, const NotifyConfig &notify)
{
    const Device &now = unit.actualState;
    const Device &before = unit.oldState;
    const std::string &product = now.userProd;
    const bool live = isLive(now.flags);
    std::string text;
    auto add = [&text](const std::string &line) {
        // The break goes before each line but the first, so the text never ends in one and stays
        // empty when nothing happened.
        if (!text.empty())
            text += "\r\n";
        text += line;
    };

    TelvoFlagsComparator comparator;
    comparator.compare(before, now);

    // The first reading after a start, or after the states were dropped, has nothing to compare
    // its status with.
    if (before.last != 0 && now.last != 0) {
        const DeviceFlags raised = comparator.raisedFlags();
// An event whose line is empty has no mail text and is skipped.
#define PELLIUM_FLAG_LINE(bit, code, whileStarting, line, balloon)                                 \
    if (*line && raised.bit && tellsRise(whileStarting, now.flags))                                \
        add(withProduct(line, product));
        KES_STATUS_EVENT_TEXTS(PELLIUM_FLAG_LINE)
#undef PELLIUM_FLAG_LINE
        if (raised.opBattery && live)
            battery.onBattery = true;
    }

    // Placed after the raised flags and before the charge report, so a return to mains overrides a
    // battery start noted in the same call.
    if (backToMains(comparator.clearedFlags(), now.flags)) {
        add(withProduct(KES_MAINS_MAIL_LINE, product));
        battery.clear();
    }

    if (live) {
        const DeviceFailFlags failures = comparator.raisedFailures();
#define PELLIUM_FAILURE_LINE(bit, code, line, balloon)                                             \
    if (failures.bit)                                                                              \
        add(withProduct(line, product));
        KES_FAILURE_EVENT_TEXTS(PELLIUM_FAILURE_LINE)
#undef PELLIUM_FAILURE_LINE
        if (failures.endBattery)
            battery.clear();
    }

    const int remaining = unit.actualRegressive.remaining();
    const int remainingBefore = unit.oldRegressive.remaining();
    // Requiring -1 before announces a countdown once, at its start: -1 to 30 is told, 30 to 27 is
    // not.
    if (remaining > 0 && remainingBefore == -1 && live)
        add(countdownLine(unit.actualRegressive, unit.shutCfg, product));
    // A countdown that was running has reached zero or gone. 5, 0, -1 over successive readings
    // tells "foi iniciado"; 5 straight to -1 tells "foi cancelado". The mark must therefore
    // survive between calls, and is reset once the end is told.
    if (remainingBefore >= 0 && live) {
        if (remaining == 0) {
            zeroReached = true;
        } else if (remaining == -1) {
            add("O desligamento do produto: " + product
                + (zeroReached ? ", foi iniciado." : ", foi cancelado."));
            zeroReached = false;
        }
    }

    if (battery.onBattery) {
        const int charge = static_cast<int>(now.vars.cBattery);
        bool report = false;
        if (charge >= 10 && notify.option == 1) {
            // The charge must fall by more than valPercent since the last report: with 80 and 5,
            // 75 is silent, while 74 reports and becomes the new mark. The wider type keeps the
            // subtraction from overflowing.
            report = static_cast<long long>(charge)
                < static_cast<long long>(battery.lastCharge) - notify.valPercent;
            if (report)
                battery.lastCharge = charge;
        } else if (charge >= 10 && notify.option == 2) {
            // Measured on the readings' own time, not the clock of this computer, so the interval
            // advances only as new readings arrive.
            report
                = now.last >= battery.lastReportTime + static_cast<std::int64_t>(notify.valSecond);
            if (report)
                battery.lastReportTime = now.last;
        }
        if (report)
            add(withProduct("Nobreak {p} operando em modo bateria. \r\nA bateria esta em ", product)
                + std::to_string(charge) + "%.");
    }
    return text;
}

std::string NotifyText::test(const DeviceMailCfg &config)
{
    // Tells whether a login is used, but leaves the user and password out of the mail.
    return "Este e-mail foi enviado para teste da configuração.\r\nServidor de Email: "
        + config.server + "\r\nPorta de Email: " + std::to_string(config.port)
        + "\r\nEndereco remetente: " + config.from
        + "\r\nAutenticação: " + (config.auth != 0 ? "ligada" : "desligada")
        + "\r\nSegurança: " + (config.secure != 0 ? "ligada" : "desligada") + "\r\n";
}

} // namespace kestravon
