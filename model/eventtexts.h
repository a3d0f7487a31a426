#pragma once

// The Brazilian Portuguese texts of what happens to a unit, kept once for the three places that
// tell it: the e-mail service's mails, the tray's balloons and the monitoring page's event log
// (web/events.json is written from these rows at build time). A mail line's "{p}" stands for
// the unit's product text; an empty mail line means the mail tells nothing for that edge.

#include "model/regressive.h"

// Status bits whose rise a mail and a balloon tell, in the order of their lines:
// X(bit, event code of the agent's log or -1, told while the unit starts up, mail line,
//   balloon line). The page shows the balloon line for the code.
#define KES_STATUS_EVENT_TEXTS(X)                                                                  \
    X(opWarning, -1, false, "Nobreak {p} em modo atenção.", "Modo Atenção")                        \
    X(opStartup, 15, true, "Nobreak {p} foi inicializado.", "Inicializando")                       \
    X(opStandBy, 12, false, "Nobreak {p} operando em modo stand-by.", "Modo Stand-by")             \
    X(opBattery, 10, false, "", "Modo Bateria")                                                    \
    X(loFInput, 16, false, "Frequência de rede anormal.", "Frequência de Rede anormal")            \
    X(hiFInput, 17, false, "Frequência de rede anormal.", "Frequência de Rede anormal")            \
    X(loVInput, 21, false, "Tensão de rede baixa.", "Tensão de Rede baixa")                        \
    X(hiVInput, 22, false, "Tensão de rede alta.", "Tensão de Rede alta")                          \
    X(noSyncInput, 19, false, "Nobreak {p} com falha de sincronismo.", "Falha de Sincronismo")     \
    X(loBattery, 26, false, "Nobreak {p} com bateria baixa.", "Bateria Baixa")                     \
    X(noiseInput, 28, false, "Distúrbios na rede elétrica.", "Distúrbios na Rede Elétrica")        \
    X(remoteControlActive, 33, false, "Controle remoto acionado.", "Controle Remoto acionado")     \
    X(shutdownTimerActive, 30, false, "Contagem regressiva ativada.", "Contagem regressiva ativada")

// Failure bits whose rise a mail and a balloon tell (never while the unit starts up), in the
// order of their lines: X(bit, event code of the agent's log or -1, mail line, balloon line).
#define KES_FAILURE_EVENT_TEXTS(X)                                                                 \
    X(overtemp, 2, "Nobreak {p} com falha de sobretemperatura.", "Falha de Sobretemperatura")      \
    X(internal, 3, "Nobreak {p} com falha interna.", "Falha Interna")                              \
    X(endBattery, 4, "Nobreak {p}: Fim de bateria.", "Fim de Bateria")                             \
    X(overload, 5, "Sobrecarga na saída do nobreak: {p}.", "Sobrecarga na saída")                  \
    X(shortcircuit, 6, "Curto-circuito na saída do nobreak: {p}.", "Curto-circuito na saída")      \
    X(abnormalVOutput, 7, "Nobreak {p} com tensão de saída anormal.", "Tensão de saída anormal")   \
    X(abnormalVBattery, 8, "Bateria com tensão de saída anormal.", "Tensão de bateria anormal")    \
    X(inverter, 9, "Nobreak {p} com falha de inversor.", "Falha de inversor")                      \
    X(loVInput, 51, "Tensão de rede muito baixa.", "Tensão de rede muito baixa")                   \
    X(hiPOutput, 52, "Potência de saída muito alta.", "Potência de saída muito alta")              \
    X(tiristor, 53, "Nobreak {p} com falha de Tiristor.", "Falha de Tiristor")                     \
    X(fan, -1, "Nobreak {p} com ventilador anormal.", "Ventilador anormal")

// The unit back on line power, once it has left every other mode: event code, mail line,
// balloon line.
#define KES_MAINS_EVENT_CODE 11
#define KES_MAINS_MAIL_LINE "Nobreak {p} retornou ao modo Rede."
#define KES_MAINS_BALLOON_LINE "Nobreak retornou ao modo Rede"

// Why a shutdown countdown runs: X(cause, reason, event code of the countdown reaching zero
// (or, for Manual and PowerLook, requested)). The page shows "Desligamento (<reason>)" for it.
#define KES_COUNTDOWN_REASONS(X)                                                                   \
    X(Manual, "Manual", 37)                                                                        \
    X(EndAutonomy, "Tempo de autonomia", 36)                                                       \
    X(LoBattery, "Bateria baixa", 38)                                                              \
    X(Failure, "Fim de bateria/Falha", 39)                                                         \
    X(Scheduled, "Agendado/Night-Off", 40)                                                         \
    X(PowerLook, "PowerLook", 42)
#define KES_UNKNOWN_COUNTDOWN_REASON "Desconhecido"

// The agent's other events, which neither a mail nor a balloon tells: X(event code, page text).
#define KES_LOG_EVENT_TEXTS(X)                                                                     \
    X(0, "Monitoramento iniciado")                                                                 \
    X(1, "Monitoramento encerrado")                                                                \
    X(18, "Rede elétrica normalizada")                                                             \
    X(24, "Sem tensão de rede")                                                                    \
    X(31, "Comunicação estabelecida")                                                              \
    X(41, "Cor da luz alterada")                                                                   \
    X(48, "Autoteste iniciado")                                                                    \
    X(50, "Desligamento cancelado")

namespace kestravon {

// The reason of a countdown cause (kestravon::RegressiveCause), "Desconhecido" for any other.
constexpr const char *countdownReason(int cause)
{
    switch (cause) {
#define KES_COUNTDOWN_REASON_CASE(name, reason, code)                                              \
    case name:                                                                                     \
        return reason;
        KES_COUNTDOWN_REASONS(KES_COUNTDOWN_REASON_CASE)
#undef KES_COUNTDOWN_REASON_CASE
    default:
        return KES_UNKNOWN_COUNTDOWN_REASON;
    }
}

} // namespace kestravon
