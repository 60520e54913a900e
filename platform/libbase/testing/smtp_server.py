#!/usr/bin/python3
# A small SMTP server for the mail client's tests (aiosmtpd). It listens on the given
# address, writes its port to --port-file once it listens, saves each received message as
# NNN.eml in --mail-dir (after envelope lines and "X-Received-Tls: yes" or "no": whether
# the message came under TLS) and logs every AUTH command it saw to --mail-dir/auth.log.
# Modes: --user/--password require a login; --fail-login refuses every login; --cert/--key
# offer STARTTLS (--starttls-required: and refuse mail without it); --implicit-tls wraps
# the whole connection; --hang accepts connections and never answers; --hang-data answers
# until the message's data and then never again.
import argparse
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port-file", required=True)
    p.add_argument("--mail-dir", required=True)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--fail-login", action="store_true")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--starttls-required", action="store_true")
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--hang", action="store_true")
    p.add_argument("--hang-data", action="store_true")
    return p.parse_args()


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, path)


def append_auth_log(mail_dir, line):
    with open(os.path.join(mail_dir, "auth.log"), "a") as f:
        f.write(line + "\n")


class SaveHandler:
    def __init__(self, mail_dir, hang):
        self.mail_dir = mail_dir
        self.hang = hang
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.hang:
            # What a test waits for: the data has arrived and will never be answered.
            open(os.path.join(self.mail_dir, "data.hang"), "w").close()
            await asyncio.sleep(3600)
        self.count += 1
        name = os.path.join(self.mail_dir, "%03d" % self.count)
        with open(name + ".tmp", "wb") as f:
            f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n")
            tls = server.transport.get_extra_info("ssl_object") is not None
            f.write(b"X-Received-Tls: " + (b"yes" if tls else b"no") + b"\r\n")
            f.write(envelope.original_content)
        os.rename(name + ".tmp", name + ".eml")
        return "250 OK"


def make_authenticator(args):
    def authenticator(server, session, envelope, mechanism, auth_data):
        user = auth_data.login.decode(errors="replace")
        password = auth_data.password.decode(errors="replace")
        ok = (not args.fail_login and user == args.user and password == args.password)
        append_auth_log(args.mail_dir, "%s %s %s" % (mechanism, user, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False)
    return authenticator


class LoggingSMTP(SMTP):
    mail_dir = None

    async def smtp_AUTH(self, arg):
        append_auth_log(self.mail_dir, "AUTH " + (arg or "").split(" ")[0])
        return await super().smtp_AUTH(arg)


def tls_context(args):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    return ctx


async def hang(args):
    async def accept(reader, writer):
        await asyncio.sleep(3600)

    server = await asyncio.start_server(accept, args.host, 0)
    write_port(args.port_file, server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


def main():
    args = parse_args()
    if args.hang:
        asyncio.run(hang(args))
        return
    kwargs = {"auth_require_tls": False}
    if args.user is not None or args.fail_login:
        kwargs["authenticator"] = make_authenticator(args)
        kwargs["auth_required"] = True
    if args.cert and not args.implicit_tls:
        kwargs["tls_context"] = tls_context(args)
        kwargs["require_starttls"] = args.starttls_required
    ssl_context = tls_context(args) if args.implicit_tls else None
    handler = SaveHandler(args.mail_dir, args.hang_data)
    LoggingSMTP.mail_dir = args.mail_dir
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: LoggingSMTP(handler, loop=loop, **kwargs), host=args.host, port=0, ssl=ssl_context))
    write_port(args.port_file, server.sockets[0].getsockname()[1])
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
