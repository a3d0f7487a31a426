#!/usr/bin/env python3
"""An SMTP server for the SMTP client's tests, on a free loopback port.

Saves every accepted message as OUTDIR/NNNN.json (numbered on after the files of an earlier run):
the envelope, the raw bytes (base64), whether TLS and a login were in effect, and how Python's
mail parser reads the headers and the body (what a mail reader shows). Appends one line to
OUTDIR/connections per connection and one to OUTDIR/data per message whose data it read. Replies
to RCPT and to the data may be set to refuse them. Prints the port on stdout once it listens; ends on SIGTERM.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import signal
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def parsed(data):
    message = email.message_from_bytes(data, policy=email.policy.default)
    headers = {}
    for name in ("From", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID", "MIME-Version",
                 "Content-Type", "Content-Transfer-Encoding"):
        value = message.get(name)
        if value is None:
            continue
        entry = {"text": str(value)}
        if hasattr(value, "addresses"):
            entry["addresses"] = [[a.display_name, a.addr_spec] for a in value.addresses]
        if name == "Date":
            entry["valid"] = value.datetime is not None and value.datetime.tzinfo is not None
        headers[name] = entry
    return {
        "headers": headers,
        "header_names": [name for name, _ in message.items()],
        "body": message.get_content() if not message.is_multipart() else None,
        "defects": [type(d).__name__ for d in message.defects],
        "strict_defects": strict_defects(data),
        "longest_line": max(len(line) for line in data.split(b"\r\n")),
    }


def strict_defects(data):
    """What a strict reader finds wrong: the parse's own defects raised, those of each header."""
    try:
        message = email.message_from_bytes(data, policy=email.policy.strict)
        found = []
        for name, value in message.items():
            found += ["%s: %s" % (name, type(d).__name__) for d in getattr(value, "defects", ())]
        message.get_content()
        return found
    except Exception as error:  # the strict policy raises the first defect
        return ["%s: %s" % (type(error).__name__, error)]


class Saver:
    def __init__(self, outdir, rcpt_replies, greylisted, data_reply):
        self.outdir = outdir
        self.rcpt_replies = rcpt_replies
        self.greylisted = set(greylisted)
        self.data_reply = data_reply
        # A server started again on the same folder numbers on.
        self.count = len([name for name in os.listdir(outdir) if name.endswith(".json")])

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.rcpt_replies:
            return self.rcpt_replies[address]
        if address in self.greylisted:
            self.greylisted.discard(address)
            return "451 4.7.1 Greylisted, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with open(os.path.join(self.outdir, "data"), "a") as out:
            out.write("data\n")
        if self.data_reply:
            return self.data_reply
        self.count += 1
        data = envelope.original_content
        auth = getattr(session, "auth_data", None)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": base64.b64encode(data).decode(),
            "tls": session.ssl is not None,
            "login": auth.login.decode() if session.authenticated and auth else None,
        }
        record.update(parsed(data))
        path = os.path.join(self.outdir, "%04d.json" % self.count)
        with open(path + ".tmp", "w") as out:
            json.dump(record, out)
        os.rename(path + ".tmp", path)
        return "250 OK"


class RecordingSMTP(SMTP):
    outdir = None

    def connection_made(self, transport):
        with open(os.path.join(self.outdir, "connections"), "a") as out:
            out.write("connection\n")
        super().connection_made(transport)


def main():
    # aiosmtpd sets its deprecated login field itself; the warning is noise here.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--require-tls", action="store_true")
    parser.add_argument("--auth", metavar="USER:PASSWORD")
    parser.add_argument("--auth-without-tls", action="store_true")
    parser.add_argument("--rcpt-reply", action="append", default=[], metavar="ADDRESS=REPLY")
    parser.add_argument("--greylist", action="append", default=[], metavar="ADDRESS")
    parser.add_argument("--data-reply", metavar="REPLY")
    args = parser.parse_args()

    options = {"decode_data": False, "auth_require_tls": not args.auth_without_tls}
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls[0], args.tls[1])
        options["tls_context"] = context
        options["require_starttls"] = args.require_tls
    if args.auth:
        user, password = args.auth.encode().split(b":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = auth_data.login == user and auth_data.password == password
            return AuthResult(success=ok, handled=False, auth_data=auth_data)

        options["authenticator"] = authenticator

    RecordingSMTP.outdir = args.outdir
    handler = Saver(args.outdir, dict(item.split("=", 1) for item in args.rcpt_reply),
                    args.greylist, args.data_reply)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: RecordingSMTP(handler, loop=loop, **options), host="127.0.0.1", port=args.port))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
