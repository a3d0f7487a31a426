#!/usr/bin/env python3
"""An SMTP server for the SMTP client's tests, on a free loopback port.

Saves every accepted message as OUTDIR/NNNN.json (numbered on after the files of an earlier run):
the envelope, the raw bytes (base64), whether TLS and a login were in effect, and how Python's
mail parser reads the headers and the body (what a mail reader shows). Appends one line to
OUTDIR/connections per connection. Prints the port on stdout once it listens; ends on SIGTERM.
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
    }


class Saver:
    def __init__(self, outdir):
        self.outdir = outdir
        # A server started again on the same folder numbers on.
        self.count = len([name for name in os.listdir(outdir) if name.endswith(".json")])

    async def handle_DATA(self, server, session, envelope):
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
    handler = Saver(args.outdir)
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
