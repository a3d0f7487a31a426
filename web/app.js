// The monitoring page: reads the network service's JSON interface on the server that served it
// and shows every unit's readings, state, failures, shutdown countdown, event log and the last
// hour of its history, and how its last test mail went. Every text from the service goes in
// through textContent.
//
// Each poll reads the computer, the unit list and every unit; a unit's event log and history are
// read again when its flags, failures or countdown changed (what writes events), and at least
// every tenth poll. A service that has not answered two polls in a row greys the readings.
'use strict';

(function () {
    // Relative to the page, so that the page works under a reverse proxy's sub-path too.
    const api = 'mon/1.1';
    const pollMs = 3000;
    const slowPolls = 10; // the log and the history at least every tenth poll
    const staleAfter = 2; // unanswered polls before the readings show as stale
    const requestMs = 5000; // a request not answered by then counts as unanswered
    const logRows = 20;
    const eventSlackMs = 1000; // an event logged just after the reading that caused it

    const readings = [
        ['vInput', 'Tensão de entrada', 'V', 1],
        ['vOutput', 'Tensão de saída', 'V', 1],
        ['fOutput', 'Frequência de saída', 'Hz', 1],
        ['pOutput', 'Potência de saída', '%', 0],
        ['vBattery', 'Tensão da bateria', 'V', 1],
        ['cBattery', 'Carga da bateria', '%', 0],
        ['temperature', 'Temperatura', '°C', 1],
    ];
    const statusLabels = {
        inShutdown: 'Em desligamento',
        opStartup: 'Inicializando',
        opBattery: 'Operando pela bateria',
        opStandBy: 'Em espera',
        opCheckup: 'Em teste',
        opWarning: 'Alerta',
        noVInput: 'Sem rede elétrica',
        loVInput: 'Tensão de entrada baixa',
        hiVInput: 'Tensão de entrada alta',
        loFInput: 'Frequência de entrada baixa',
        hiFInput: 'Frequência de entrada alta',
        noSyncInput: 'Sem sincronismo com a rede',
        syncInput: 'Sincronizado com a rede',
        noiseInput: 'Ruído na rede',
        hiPOutput: 'Potência de saída alta',
        loBattery: 'Bateria baixa',
        maxBattery: 'Bateria carregada',
        noBattery: 'Sem bateria',
        oldBattery: 'Bateria gasta',
        moreBattery: 'Bateria carregando',
        lessBattery: 'Bateria descarregando',
        shutdownTimerActive: 'Temporizador de desligamento ativo',
        remoteControlActive: 'Controle remoto ativo',
        noCalibrated: 'Não calibrado',
    };
    const failureLabels = {
        overtemp: 'Sobretemperatura',
        internal: 'Falha interna',
        overload: 'Sobrecarga',
        shortcircuit: 'Curto-circuito',
        inverter: 'Falha no inversor',
        fan: 'Falha no ventilador',
        tiristor: 'Falha no tiristor',
        endBattery: 'Fim da autonomia',
        loVInput: 'Tensão de entrada baixa',
        abnormalVOutput: 'Tensão de saída anormal',
        hiPOutput: 'Potência de saída alta',
        abnormalVBattery: 'Tensão de bateria anormal',
    };
    const causeLabels = {
        1: 'manual',
        2: 'tempo máximo pela bateria',
        3: 'bateria baixa',
        4: 'falha',
        5: 'agendamento',
        6: 'power look',
    };
    // Key, legend, colour, line width, dashes: input and output voltage are often the same,
    // so the input is drawn wide beneath and the output dashed above it, both in sight.
    const series = [
        ['vInput', 'Entrada (V)', '#457b9d', 5, ''],
        ['vOutput', 'Saída (V)', '#2a9d8f', 2, '6 4'],
        ['cBattery', 'Bateria (%)', '#e9a400', 2, ''],
    ];
    const hourMs = 3600000;
    const tickMs = 15 * 60000; // a time label every quarter of an hour

    // device id -> { card, deadline, cause, polled, state, modelKey, modelName }
    const units = new Map();
    let polls = 0;
    let unanswered = 0; // polls in a row the service did not answer
    let answeredAt = null; // when it last answered
    let eventTexts = null; // event code -> text, from events.json

    // A request that gets no reply (service stopped, network down, time-out) fails without a
    // status; one the service refused carries the reply's status.
    async function fetchText(url, options) {
        const abort = new AbortController();
        const timer = setTimeout(() => abort.abort(), requestMs);
        try {
            const reply = await fetch(url, Object.assign({ signal: abort.signal }, options));
            return { reply: reply, text: await reply.text() };
        } finally {
            clearTimeout(timer);
        }
    }

    // Changes from a browser need the service's access token ("access.token" of telvo.cfg):
    // asked for when a change is refused, kept for this tab only and sent with every change. A
    // token the service refuses is forgotten and asked for again. The origin's lasting storage
    // would hand it to whatever answers on this address on a later visit (a stand-in while the
    // service is down): a token an older page left there is removed.
    const tokenKey = 'kestravon.token';
    try {
        localStorage.removeItem(tokenKey);
    } catch (failure) {
        // Storage off: nothing kept there either.
    }

    function storedToken() {
        try {
            return sessionStorage.getItem(tokenKey) || '';
        } catch (failure) {
            return '';
        }
    }

    function storeToken(token) {
        try {
            if (token)
                sessionStorage.setItem(tokenKey, token);
            else
                sessionStorage.removeItem(tokenKey);
        } catch (failure) {
            // Storage off: the token lasts for this request only.
        }
    }

    function askToken() {
        const answer = window.prompt('Esta alteração exige o código de acesso do serviço ' +
                                     '(access.token do arquivo telvo.cfg):', '');
        return answer ? answer.trim() : '';
    }

    async function send(method, path, body, token) {
        const options = { method: method, cache: 'no-store', headers: {} };
        if (body !== undefined) {
            options.headers['Content-Type'] = 'application/json';
            options.body = JSON.stringify(body);
        }
        if (token)
            options.headers['Authorization'] = 'Bearer ' + token;
        return fetchText(api + path, options);
    }

    async function request(method, path, body) {
        const change = method !== 'GET';
        let token = change ? storedToken() : '';
        let { reply, text } = await send(method, path, body, token);
        let tokenMissing = false;
        if (change && reply.status === 403) {
            storeToken('');
            token = askToken();
            tokenMissing = !token;
            if (token) {
                ({ reply, text } = await send(method, path, body, token));
                storeToken(reply.status === 403 ? '' : token);
            }
        }
        let json = {};
        try {
            json = text ? JSON.parse(text) : {};
        } catch (failure) {
            if (reply.ok) {
                failure.status = reply.status;
                throw failure;
            }
        }
        if (!reply.ok) {
            const failure = new Error(json.error || reply.status + ' ' + reply.statusText);
            failure.status = reply.status;
            failure.reason = json.error || '';
            failure.tokenMissing = tokenMissing;
            throw failure;
        }
        return json;
    }

    function devicePath(id) {
        return '/device/' + encodeURIComponent(id);
    }

    function showMessage(text, id) {
        const message = document.getElementById(id || 'message');
        message.textContent = text || '';
        message.hidden = !text;
    }

    // The outcome of a change the user asked for stays until the user acts again or a change
    // succeeds: the polls never blank it.
    function showChangeMessage(text, done) {
        showMessage(text, 'change-message');
        document.getElementById('change-message').classList.toggle('done', Boolean(done));
    }

    // Why a change did not happen, in Portuguese, with the service's own reason.
    function refusalText(action, failure) {
        const reason = failure.reason ? ' (resposta do serviço: "' + failure.reason + '")' : '';
        if (failure.status === undefined)
            return action + ' falhou: o serviço não respondeu.';
        if (failure.status === 403 && failure.tokenMissing)
            return action + ' não foi feito: ele exige o código de acesso do serviço ' +
                '(access.token do arquivo telvo.cfg), que não foi dado.' + reason;
        if (failure.status === 403)
            return action + ' foi recusado pelo serviço: o código de acesso (access.token do ' +
                'arquivo telvo.cfg) falta ou está errado.' + reason;
        if (failure.status === 409)
            return action + ' foi recusado pela unidade ou pelo monitoramento.' + reason;
        return action + ' falhou com o erro ' + failure.status + ' do serviço.' + reason;
    }

    function element(name, className, text) {
        const node = document.createElement(name);
        if (className)
            node.className = className;
        if (text !== undefined)
            node.textContent = text;
        return node;
    }

    function timeText(ms) {
        return new Date(ms).toLocaleString('pt-BR');
    }

    async function loadEventTexts() {
        try {
            const { reply, text } = await fetchText('events.json', { cache: 'no-store' });
            if (reply.ok) {
                eventTexts = JSON.parse(text);
                // Logs shown with bare codes are read again.
                units.forEach((unit) => { unit.polled = false; });
            }
        } catch (failure) {
            // Tried again at the next poll; until then events show their codes.
        }
    }

    function eventText(code) {
        return (eventTexts && eventTexts[code]) || 'Evento ' + code;
    }

    function cardOf(id) {
        let unit = units.get(id);
        if (!unit) {
            const template = document.getElementById('unit-template');
            const card = template.content.firstElementChild.cloneNode(true);
            card.dataset.id = id;
            card.querySelector('.cancel').addEventListener('click', () => cancelShutdown(id));
            document.getElementById('units').appendChild(card);
            unit = { card: card, deadline: null, cause: 0, polled: false, state: null,
                     modelKey: null, modelName: null, mailTestRead: false,
                     mailTestPending: false };
            units.set(id, unit);
        }
        return unit;
    }

    function renderReadings(body, vars) {
        body.replaceChildren();
        for (const [key, label, unit, digits] of readings) {
            const row = element('tr');
            row.dataset.key = key;
            row.appendChild(element('td', 'label', label));
            const value = vars && typeof vars[key] === 'number'
                ? vars[key].toFixed(digits).replace('.', ',') + ' ' + unit
                : '—';
            row.appendChild(element('td', 'value', value));
            body.appendChild(row);
        }
    }

    function renderFlags(list, flags, labels, none) {
        list.replaceChildren();
        for (const key of Object.keys(labels)) {
            if (flags && flags[key]) {
                const item = element('li', null, labels[key]);
                item.dataset.key = key;
                list.appendChild(item);
            }
        }
        if (!list.children.length)
            list.appendChild(element('li', 'none', none));
    }

    function renderCountdown(unit) {
        const box = unit.card.querySelector('.countdown');
        box.querySelector('.cancel').disabled = unanswered >= staleAfter;
        if (unit.deadline === null) {
            box.hidden = true;
            return;
        }
        const left = Math.max(0, Math.round((unit.deadline - Date.now()) / 1000));
        const minutes = String(Math.floor(left / 60)).padStart(2, '0');
        const seconds = String(left % 60).padStart(2, '0');
        const cause = causeLabels[unit.cause] ? ' (' + causeLabels[unit.cause] + ')' : '';
        box.querySelector('.countdown-text').textContent =
            'Desligamento em ' + minutes + ':' + seconds + cause;
        box.hidden = false;
    }

    function renderName(unit) {
        const device = unit.device;
        unit.card.querySelector('.unit-name').textContent =
            device.userName || device.name || unit.modelName || 'Nobreak';
    }

    // "Conectado" or "Desconectado" while the service answers, "Sem resposta" once it has not
    // answered for staleAfter polls: the readings are then the last ones it gave.
    function renderState(unit) {
        const device = unit.device;
        const stale = unanswered >= staleAfter;
        const connected = device.status && device.status.connected;
        const state = unit.card.querySelector('.unit-state');
        state.textContent = (stale ? 'Sem resposta' : connected ? 'Conectado' : 'Desconectado') +
            (device.last ? ' · última leitura ' + timeText(Date.parse(device.last)) : '');
        state.classList.toggle('offline', !stale && !connected);
        unit.card.classList.toggle('stale', stale);
        const onBattery = Boolean(connected && device.status.opBattery);
        const headline = unit.card.querySelector('.headline');
        headline.textContent = onBattery
            ? 'Operando pela bateria' + (device.status.noVInput ? ': sem rede elétrica' : '')
            : '';
        headline.hidden = !onBattery;
        unit.card.classList.toggle('on-battery', onBattery);
    }

    function isLoopback(address) {
        return address === '::1' || address.startsWith('127.');
    }

    // Whether the unit's countdowns shut anything down ("enabled" of its shutdown settings),
    // and the computers whose shutdown service (dormex) reads its settings now: those are the
    // ones powered off when a countdown ends.
    function renderProtection(unit) {
        const device = unit.device;
        const box = unit.card.querySelector('.protection');
        const on = Boolean(device.shutdown && device.shutdown.enabled);
        box.classList.toggle('on', on);
        box.classList.toggle('off', !on);
        box.querySelector('.shutdown-state').textContent = on
            ? 'Desligamento automático: ligado'
            : 'Desligamento automático: desligado (nenhuma contagem desliga os computadores)';
        const clients = (device.shutdownClients || []).map((address) =>
            isLoopback(address) ? 'o computador do serviço (' + address + ')' : address);
        box.querySelector('.shutdown-clients').textContent = clients.length
            ? 'Serviço de desligamento conectado em: ' + clients.join(', ')
            : 'Nenhum serviço de desligamento (dormex) conectado: nenhum computador é ' +
                'desligado por este nobreak';
    }

    // What changes when the unit gets an event: its flags, its failures and its countdown.
    function eventState(device) {
        const countdown = device.regressive || {};
        return JSON.stringify([device.status, device.failures, countdown.active, countdown.cause]);
    }

    function renderDevice(device) {
        const unit = cardOf(device.id);
        const card = unit.card;
        unit.device = device;
        renderName(unit);
        card.querySelector('.unit-id').textContent = device.id +
            (device.port ? ' · ' + device.port.name : '');
        renderState(unit);
        renderProtection(unit);
        renderReadings(card.querySelector('.readings tbody'), device.vars);
        renderFlags(card.querySelector('.status'), device.status, statusLabels, 'Normal');
        renderFlags(card.querySelector('.failures'), device.failures, failureLabels, 'Nenhuma');
        const countdown = device.regressive || {};
        unit.deadline = countdown.active ? Date.now() + countdown.value : null;
        unit.cause = countdown.cause;
        renderCountdown(unit);
        return unit;
    }

    // The catalogue's model name, for a unit that has no name of its own: read once per model.
    async function readModel(unit, slow) {
        const device = unit.device;
        const key = device.family + '/' + device.model;
        if (device.userName || device.name || (unit.modelKey === key && (unit.modelName || !slow)))
            return;
        unit.modelKey = key;
        unit.modelName = null;
        try {
            const config = (await request('GET', devicePath(device.id) + '/config')).config || {};
            unit.modelName = config.name && config.name !== 'AUTO' ? config.name : null;
        } catch (failure) {
            // Refused: tried again at a later slow poll. Unanswered: the poll fails.
            if (failure.status === undefined)
                throw failure;
        }
        renderName(unit);
    }

    // The events up to the unit's reading the card shows: the agent logs an event at once,
    // while the reading reaches the service's cache up to a tick later, and the list must not
    // say "back on mains" under a headline that still says on battery. A unit not connected
    // reads no more: all its events show.
    function shownEvents(unit, logs) {
        const device = unit.device;
        const last = device.last ? Date.parse(device.last) : NaN;
        if (!(device.status && device.status.connected) || isNaN(last))
            return logs;
        return logs.filter((entry) => entry.dateTime <= last + eventSlackMs);
    }

    function renderLog(card, logs) {
        const body = card.querySelector('.log tbody');
        body.replaceChildren();
        const latest = logs.slice().sort((a, b) => b.dateTime - a.dateTime).slice(0, logRows);
        for (const entry of latest) {
            const row = element('tr');
            row.appendChild(element('td', null, timeText(entry.dateTime)));
            row.appendChild(element('td', null, eventText(entry.event)));
            body.appendChild(row);
        }
        if (!latest.length) {
            const row = element('tr');
            const cell = element('td', 'none', 'Nenhum evento');
            cell.colSpan = 2;
            row.appendChild(cell);
            body.appendChild(row);
        }
    }

    function svg(name, attributes, text) {
        const node = document.createElementNS('http://www.w3.org/2000/svg', name);
        for (const [key, value] of Object.entries(attributes))
            node.setAttribute(key, value);
        if (text !== undefined)
            node.textContent = text;
        return node;
    }

    function timeOfDay(ms) {
        return new Date(ms).toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit' });
    }

    // The samples in runs without a gap: where none were taken (the service or the unit was
    // down) the lines break instead of bridging the time. A gap is three times the usual step,
    // at least 10 s.
    function sampledRuns(points) {
        const steps = [];
        for (let i = 1; i < points.length; ++i)
            steps.push(points[i].dateTime - points[i - 1].dateTime);
        steps.sort((a, b) => a - b);
        const usual = steps.length ? steps[Math.floor(steps.length / 2)] : 0;
        const gap = Math.max(3 * usual, 10000);
        const runs = [];
        points.forEach((entry, i) => {
            if (!i || entry.dateTime - points[i - 1].dateTime > gap)
                runs.push([]);
            runs[runs.length - 1].push(entry);
        });
        return runs;
    }

    // The last hour up to the newest sample, with its time along the bottom and every series in
    // sight.
    function renderHistory(card, logs) {
        const box = card.querySelector('.history');
        box.replaceChildren();
        const points = logs.filter((entry) => entry.vars).sort((a, b) => a.dateTime - b.dateTime);
        const width = 600, height = 220, left = 40, right = 10, top = 10, bottom = 50;
        const plot = svg('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img' });
        if (!points.length) {
            plot.appendChild(svg('text', { x: width / 2, y: height / 2, 'text-anchor': 'middle' },
                                 'Sem dados na última hora'));
            box.appendChild(plot);
            return;
        }
        let highest = 100;
        for (const entry of points) {
            for (const [key] of series)
                highest = Math.max(highest, entry.vars[key] || 0);
        }
        highest = Math.ceil(highest / 50) * 50;
        const last = points[points.length - 1].dateTime;
        const first = last - hourMs;
        const shown = points.filter((entry) => entry.dateTime >= first);
        const x = (ms) => left + (ms - first) / hourMs * (width - left - right);
        const y = (value) => top + (1 - value / highest) * (height - top - bottom);
        plot.appendChild(svg('line', { class: 'axis', x1: left, y1: y(0), x2: width - right,
                                       y2: y(0) }));
        plot.appendChild(svg('line', { class: 'axis', x1: left, y1: top, x2: left, y2: y(0) }));
        plot.appendChild(svg('text', { x: left - 4, y: top + 8, 'text-anchor': 'end' },
                             String(highest)));
        plot.appendChild(svg('text', { x: left - 4, y: y(0), 'text-anchor': 'end' }, '0'));
        // The time axis: a label at every quarter of an hour of the hour shown.
        for (let at = Math.ceil(first / tickMs) * tickMs; at <= last; at += tickMs) {
            plot.appendChild(svg('line', { class: 'tick', x1: x(at), y1: top, x2: x(at),
                                           y2: y(0) + 4 }));
            plot.appendChild(svg('text', { class: 'time', x: x(at), y: y(0) + 16,
                                           'text-anchor': 'middle' }, timeOfDay(at)));
        }
        const runs = sampledRuns(shown);
        series.forEach(([key, label, colour, lineWidth, dashes], index) => {
            for (const run of runs) {
                const line = run.map((entry) => x(entry.dateTime).toFixed(1) + ',' +
                                     y(entry.vars[key] || 0).toFixed(1)).join(' ');
                const attributes = { points: line, fill: 'none', stroke: colour,
                                     'stroke-width': lineWidth, 'data-key': key };
                if (dashes)
                    attributes['stroke-dasharray'] = dashes;
                plot.appendChild(svg('polyline', attributes));
            }
            plot.appendChild(svg('text', { x: left + 10 + index * 120, y: height - 8,
                                           style: 'fill: ' + colour }, label));
        });
        box.appendChild(plot);
    }

    // How the unit's last test mail went, as its mail settings keep it until the next one.
    function mailTestText(mail) {
        const when = mail.testtime ? ' em ' + timeText(mail.testtime * 1000) : '';
        const detail = mail.testtext ? ': ' + mail.testtext : '.';
        switch (mail.testresult) {
        case 'pending':
            return 'E-mail de teste: aguardando o envio.';
        case 'sent':
            return 'E-mail de teste enviado' + when + detail;
        case 'refused':
            return 'E-mail de teste recusado pelo servidor de e-mail' + when + detail;
        case 'failed':
            return 'E-mail de teste não enviado' + when + detail;
        default:
            return '';
        }
    }

    async function pollMailTest(unit) {
        let mail = {};
        try {
            mail = await request('GET', devicePath(unit.device.id) + '/mailcfg');
        } catch (failure) {
            // Unanswered: the poll fails. Refused: the line goes until a later read.
            if (failure.status === undefined)
                throw failure;
        }
        unit.mailTestPending = mail.testresult === 'pending';
        const line = unit.card.querySelector('.mail-test');
        line.textContent = mailTestText(mail);
        line.hidden = !line.textContent;
    }

    async function pollSlow(unit) {
        const id = unit.device.id;
        const card = unit.card;
        const logs = (await request('GET', devicePath(id) + '/log')).logs || [];
        const shown = shownEvents(unit, logs);
        // One held back is read again at the next poll, with the reading that goes with it.
        unit.heldBack = shown.length < logs.length;
        renderLog(card, shown);
        renderHistory(card, (await request('GET', devicePath(id) + '/histlog/hour')).logs || []);
    }

    async function cancelShutdown(id) {
        showChangeMessage('');
        try {
            await request('DELETE', devicePath(id) + '/shutdown', { confirm: 1 });
        } catch (failure) {
            showChangeMessage(refusalText('O cancelamento', failure));
            return;
        }
        // Taken by the service: the countdown is gone now, not at the next reading.
        const unit = units.get(id);
        if (unit) {
            unit.deadline = null;
            renderCountdown(unit);
        }
        showChangeMessage('Desligamento cancelado.', true);
        try {
            await poll();
        } catch (failure) {
            // The next poll tells what the service does.
        }
    }

    async function poll() {
        const slow = polls++ % slowPolls === 0;
        if (!eventTexts)
            await loadEventTexts();
        const computer = await request('GET', '');
        answeredAt = Date.now();
        setUnanswered(0);
        // The address this page came from: the computer's own may not be reachable from here.
        document.getElementById('computer').textContent = computer.hostname + ' · ' +
            location.host + ' · versão ' + computer.monVersion;
        const list = (await request('GET', '/device')).devices || [];
        const listed = new Set(list.map((device) => device.id));
        for (const [id, unit] of units) {
            if (!listed.has(id)) {
                unit.card.remove();
                units.delete(id);
            }
        }
        for (const entry of list) {
            const unit = renderDevice((await request('GET', devicePath(entry.id))).device);
            await readModel(unit, slow);
            const state = eventState(unit.device);
            if (slow || !unit.polled || unit.heldBack || state !== unit.state) {
                await pollSlow(unit);
                unit.polled = true;
                unit.state = state;
            }
            // A test asked for is followed at every poll, until its outcome shows.
            if (slow || !unit.mailTestRead || unit.mailTestPending) {
                await pollMailTest(unit);
                unit.mailTestRead = true;
            }
        }
        if (!list.length)
            showMessage('Nenhum nobreak encontrado nas portas USB, nas portas seriais ' +
                        '(quando rs232.enable de telvo.cfg está ligado) nem em emu.cfg.');
        else
            showMessage('');
    }

    function setUnanswered(count) {
        unanswered = count;
        units.forEach((unit) => {
            renderState(unit);
            renderCountdown(unit);
        });
    }

    async function loop() {
        try {
            await poll();
        } catch (failure) {
            if (failure.status === undefined) {
                setUnanswered(unanswered + 1);
                if (unanswered >= staleAfter)
                    showMessage('Sem resposta do serviço' + (answeredAt ? ' desde ' +
                                new Date(answeredAt).toLocaleTimeString('pt-BR') : '') + '.');
            } else {
                answeredAt = Date.now();
                setUnanswered(0);
                // Until the service's first reading the computer is not known yet.
                showMessage(failure.status === 404 ? 'Aguardando a primeira leitura…'
                                                   : 'Erro do serviço: ' + failure.message);
            }
        }
        setTimeout(loop, pollMs);
    }

    setInterval(() => units.forEach(renderCountdown), 1000);
    loop();
})();
