#!/usr/bin/python3
"""Loopback SMTP server for the tests, on Debian's aiosmtpd.

Listens on 127.0.0.1 on a free port and prints "PORT <n>" once ready. STARTTLS and a
login are required unless switched off. Every accepted message is written to the
capture folder as <n>.eml (as received) and <n>.json (envelope, headers, decoded
subject, body and attachments). Stops when its standard input closes.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Capture:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def write(self, name, data):
        tmp = os.path.join(self.folder, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(self.folder, name))

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = "%04d" % self.count
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = None
        attachments = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            if part.get_filename():
                attachments.append({
                    "filename": part.get_filename(),
                    "content_type": part.get_content_type(),
                    "data_b64": base64.b64encode(payload).decode("ascii"),
                })
            elif body is None and part.get_content_type() == "text/plain":
                body = payload.decode(part.get_content_charset() or "utf-8", "replace")
        def mailboxes(name):
            header = msg.get(name)
            if header is None:
                return []
            return [[a.display_name, a.addr_spec] for a in header.addresses]

        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "login": getattr(session, "quorvane_login", ""),
            "tls": session.ssl is not None,
            "header_names": list(msg.keys()),
            "subject": str(msg.get("Subject", "")),
            "from": str(msg.get("From", "")),
            "to": str(msg.get("To", "")),
            "from_mailboxes": mailboxes("From"),
            "to_mailboxes": mailboxes("To"),
            "body": body if body is not None else "",
            "attachments": attachments,
        }
        self.write(stem + ".eml", raw)
        self.write(stem + ".json", json.dumps(info, ensure_ascii=False).encode("utf-8"))
        return "250 Message accepted"


def make_authenticator(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                and auth_data.password.decode() == password):
            session.quorvane_login = user
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)
    return authenticator


async def serve(args):
    loop = asyncio.get_running_loop()
    capture = Capture(args.folder)
    context = None
    if not args.no_tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    password = os.environ.get("QUORVANE_SMTP_TEST_PASSWORD", "")

    def factory():
        return SMTP(capture, hostname="localhost", tls_context=context,
                    require_starttls=context is not None,
                    authenticator=make_authenticator(args.user, password),
                    auth_required=True, auth_require_tls=context is not None)

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    server = await loop.create_server(factory, sock=sock)
    print("PORT %d" % sock.getsockname()[1], flush=True)

    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    await reader.read()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", required=True)
    parser.add_argument("--no-tls", action="store_true")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
