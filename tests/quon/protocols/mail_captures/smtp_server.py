#!/usr/bin/python3
"""The SMTP server of the mail captures: aiosmtpd on ADDRESS:25, greeting
as HOST, offering AUTH PLAIN and LOGIN in clear text (one user, USER with
PASSWORD) and STARTTLS with CERT and KEY; messages are accepted and
dropped; replies of several lines leave in one piece. Runs until SIGTERM.

    smtp_server.py ADDRESS HOST USER PASSWORD CERT KEY
"""

import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class WholeReplies(SMTP):
    """Writes a reply of several lines in one piece, as mail servers
    commonly do: aiosmtpd writes each line on its own, and since asyncio
    turns Nagle's algorithm off, each would leave in a segment of its own,
    so that how many segments an EHLO answer takes depends on timing."""

    held = b""

    async def push(self, status):
        if isinstance(status, str):
            status = status.encode("utf-8" if self.enable_SMTPUTF8 else "ascii")
        if status[3:4] == b"-":
            self.held += status + b"\r\n"
            return
        reply, self.held = self.held + status + b"\r\n", b""
        self._writer.write(reply)
        await self._writer.drain()


class WholeReplyController(Controller):
    def factory(self):
        return WholeReplies(self.handler, **self.SMTP_kwargs)


class Sink:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"


def main():
    address, host, user, password, cert, key = sys.argv[1:7]

    def authenticator(server, session, envelope, mechanism, auth_data):
        good = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
                and auth_data.password == password.encode())
        return AuthResult(success=good)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = WholeReplyController(Sink(), hostname=address, port=25, server_hostname=host,
                            authenticator=authenticator, auth_require_tls=False,
                            tls_context=context)
    controller.start()
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
